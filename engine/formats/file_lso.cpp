// file_lso.cpp - Logic Platinum files: the file ends 70 bytes after its last closing marker.
#include "formats/file_lso.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Selects candidates by a fourteen-byte signature and leaves their length to file_check_lso, which
// searches the carved file for the closing marker.
static const unsigned char lso_header[14] = {0x13, 0x47, 0xC0, 0xAB, 0x17, 0x05, 0x15,
                                             0x00, 0x03, 0x00, 0x24, 0x00, 0x24, 0x00};
static const unsigned char lso_footer[6] = {0xFF, 0xFF, 0xFF, 0x7F, 0x7F, 0x7F};

// A last marker at offset 1000 ends the file at 1000 + 6 + 70 = 1076.
void file_check_lso(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, lso_footer, sizeof(lso_footer), 70);
}

FILE_SIGNATURE_CHECKED_BY(header_check_lso, file_hint_lso.extension, 0, &file_check_lso)

void register_header_check_lso(file_stat_t *file_stat) {
    register_header_check(0, lso_header, sizeof(lso_header), &header_check_lso, file_stat);
}
