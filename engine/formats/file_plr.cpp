// file_plr.cpp - Terraria player files: a 16-byte signature and a fixed size of 1856 bytes.
#include "formats/file_plr.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a file on its 16-byte signature alone and gives it a constant size.
static const unsigned char plr_header[16] = {0x0F, 0x77, 0x67, 0xFE, 0xB1, 0x4A, 0xB2, 0xEF,
                                             0xFC, 0x6A, 0x9B, 0x4B, 0x78, 0x5B, 0xF4, 0x56};

int header_check_plr(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The size does not depend on the content, so the buffer goes unread and no chunk or footer
    // search is set up here.
    return file_accept_size(file_recovery_new, file_hint_plr.extension, 1856);
}

void register_header_check_plr(file_stat_t *file_stat) {
    register_header_check(0, plr_header, sizeof(plr_header), &header_check_plr, file_stat);
}
