// file_rlv.cpp - Revelation password files.
#include "formats/file_rlv.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Picks out candidates by four bytes at offset 0, then tests more header bytes before accepting
// them with a 28-byte minimum size.
static const unsigned char rlv_header[4] = {'r', 'v', 'l', 0x00};

void register_header_check_rlv(file_stat_t *file_stat) {
    register_header_check(0, rlv_header, sizeof(rlv_header), &header_check_rlv, file_stat);
}

int header_check_rlv(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The size test runs first because byte 11 is read; bytes 6 to 8 may hold anything.
    if (buffer_size < 12 || (buffer[4] != 1 && buffer[4] != 2) || buffer[5] != 0 || buffer[9] != 0 ||
        buffer[10] != 0 || buffer[11] != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_rlv.extension);
    file_recovery_new->min_filesize = 28;
    return 1;
}
