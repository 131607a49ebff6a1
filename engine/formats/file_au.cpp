// file_au.cpp - Sun/NeXT audio: ".snd", then big-endian data offset, data size, encoding,
// rate and channels; a data size of all ones means "unknown".
#include "formats/file_au.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Checks the ranges of the header fields, then either sets the file's size from them or, when the
// data size is unknown, accepts with no computed size.
static const char header_au[4] = {'.', 's', 'n', 'd'};

static int header_check_au(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                           const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The channel count, four bytes at 20, is the last field read.
    if (buffer_size < 24)
        return 0;
    const uint32_t data_offset = fb_be32(buffer, 4);
    const uint32_t data_size = fb_be32(buffer, 8);
    const uint32_t encoding = fb_be32(buffer, 12);
    const uint32_t channels = fb_be32(buffer, 20);
    if (data_offset < 24 || encoding < 1 || encoding > 27 || channels < 1 || channels > 256)
        return 0;
    if (data_size == 0xFFFFFFFFu) {
        file_accept(file_recovery_new, file_hint_au.extension);
    } else {
        // Widened before adding, so two large 32-bit values cannot wrap. An offset of 24 and 8000
        // data bytes give 8024.
        const uint64_t size = static_cast<uint64_t>(data_offset) + data_size;
        if (size <= 110)
            return 0;
        file_accept_size(file_recovery_new, file_hint_au.extension, size);
    }
    // Same limit as the test above, here also covering files of unknown size. It must follow the
    // accept calls, which clear the record.
    file_recovery_new->min_filesize = 111;
    return 1;
}

void register_header_check_au(file_stat_t *file_stat) {
    register_header_check(0, header_au, sizeof(header_au), &header_check_au, file_stat);
}
