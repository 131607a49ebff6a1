// file_hr9.cpp - Heredis genealogy files: the header's signature, and the file ends 76
// bytes after its last C0 DE CA FE.
#include "formats/file_hr9.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char hr9_header[17] = {0xC0, 0xDE, 0xCA, 0xFE, 0x00, 0x00, 0x00, 0x00, 'H',
                                             'e',  'r',  'e',  'd',  'i',  's',  0x99, ' '};

void register_header_check_hr9(file_stat_t *file_stat) {
    register_header_check(0, hr9_header, sizeof(hr9_header), &header_check_hr9, file_stat);
}

int header_check_hr9(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_hr9.extension);
    file_recovery_new->file_check = &file_check_hr9;
    return 1;
}

void file_check_hr9(file_recovery_t *file_recovery) {
    static const unsigned char hr9_footer[4] = {0xC0, 0xDE, 0xCA, 0xFE};
    file_search_footer(file_recovery, hr9_footer, sizeof(hr9_footer), 76);
}
