// file_dad.cpp - DHAV video recordings: frames of "DHAV", a header and the frame's length
// at 12.
#include "formats/file_dad.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_records.h"

static const char header_dad[4] = {'D', 'H', 'A', 'V'};

static data_check_t dad_frame(const unsigned char *frame, file_recovery_t *file_recovery) {
    const uint32_t length = fb_le32(frame, 12);
    if (memcmp(frame, "DHAV", 4) != 0 || length < 16)
        return DC_STOP;
    return fr_advance(file_recovery, length);
}

static data_check_t data_check_dad(const unsigned char *buffer, const unsigned int buffer_size,
                                   file_recovery_t *file_recovery) {
    return fr_walk_records(buffer, buffer_size, file_recovery, 16, &dad_frame);
}

static int header_check_dad(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16)
        return 0;
    const uint32_t length = fb_le32(buffer, 12);
    if (length < 16)
        return 0;
    // The next frame of the recording in progress, or any frame of one whose frames cannot
    // be walked, belongs to it.
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_dad &&
        (file_recovery->calculated_file_size == file_recovery->file_size || file_recovery->blocksize <= 15)) {
        header_ignored(file_recovery_new);
        return 0;
    }
    file_accept(file_recovery_new, file_hint_dad.extension);
    file_recovery_new->min_filesize = length;
    fr_start_walk(file_recovery_new, 0, 16, &data_check_dad, &file_check_size_max);
    return 1;
}

void register_header_check_dad(file_stat_t *file_stat) {
    register_header_check(0, header_dad, sizeof(header_dad), &header_check_dad, file_stat);
}
