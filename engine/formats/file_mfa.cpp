// file_mfa.cpp - Multimedia Fusion projects: "MMF2" 04 00 00 00, ended 132 bytes after the
// last "!DNE!".
#include "formats/file_mfa.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a project on its eight signature bytes alone and leaves its length to be settled later.
// The header check hooks in file_check_mfa, which searches for the footer text and counts a fixed
// tail of 132 bytes behind it.
static const unsigned char mfa_header[8] = {'M', 'M', 'F', '2', 0x04, 0x00, 0x00, 0x00};

int header_check_mfa(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_mfa.extension);
    file_recovery_new->file_check = &file_check_mfa;
    return 1;
}

void file_check_mfa(file_recovery_t *file_recovery) {
    static const char mfa_footer[] = "!DNE!";
    file_search_footer(file_recovery, mfa_footer, 5, 132);
}

void register_header_check_mfa(file_stat_t *file_stat) {
    register_header_check(0, mfa_header, sizeof(mfa_header), &header_check_mfa, file_stat);
}
