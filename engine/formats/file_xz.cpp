// file_xz.cpp - xz streams: FD "7zXZ" 00 00, ended by the footer magic "YZ".
#include "formats/file_xz.h"

#include "carve/file_list.h"

// Accepts a stream on its first seven bytes alone and leaves its end to file_check_xz, which
// searches for the footer magic. The header check takes no size from the header, so that search is
// what settles the end.
static const unsigned char xz_header[7] = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00};

void register_header_check_xz(file_stat_t *file_stat) {
    register_header_check(0, xz_header, sizeof(xz_header), header_check_xz, file_stat);
}

int header_check_xz(const unsigned char *, const unsigned int, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_xz.extension;
    // Set after the reset, which would otherwise clear it.
    file_recovery_new->file_check = file_check_xz;
    return 1;
}

void file_check_xz(file_recovery_t *file_recovery) {
    static const unsigned char xz_footer[2] = {'Y', 'Z'};
    file_search_footer(file_recovery, xz_footer, sizeof(xz_footer), 0);
}
