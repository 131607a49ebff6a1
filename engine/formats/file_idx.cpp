// file_idx.cpp - RT60 recorder index: 48-byte records, each starting with "RT60".  The file
// ends at the first record that does not.
#include "formats/file_idx.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_frames.h"

static const char idx_header[] = "RT60";

#define IDX_RECORD 48

void register_header_check_idx(file_stat_t *file_stat) {
    register_header_check(0, idx_header, 4, &header_check_idx, file_stat);
}

static int idx_record_start(const unsigned char *p) { return memcmp(p, idx_header, 4) == 0; }

int header_check_idx(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 28 || !idx_record_start(buffer + 24))
        return 0;
    // The next record of an index in progress.
    if (file_recovery->data_check == &data_check_idx)
        return 0;
    file_accept(file_recovery_new, file_hint_idx.extension);
    file_recovery_new->min_filesize = IDX_RECORD;
    file_recovery_new->data_check = &data_check_idx;
    return 1;
}

data_check_t data_check_idx(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    return data_check_frames(buffer, buffer_size, file_recovery, 4, IDX_RECORD, &idx_record_start);
}
