// file_pzf.cpp - GraphPrism 4 drawings: "PCFFGRA4", ended by fifteen FF bytes, 01, 40.
#include "formats/file_pzf.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a drawing on its signature alone and leaves its end to a footer search, installed as the
// file check. The header yields no size.
static const char pzf_header[] = "PCFFGRA4";

int header_check_pzf(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_pzf.extension);
    file_recovery_new->file_check = &file_check_pzf;
    return 1;
}

void file_check_pzf(file_recovery_t *file_recovery) {
    static const unsigned char pzf_footer[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x40};
    file_search_footer(file_recovery, pzf_footer, sizeof(pzf_footer), 0);
}

void register_header_check_pzf(file_stat_t *file_stat) {
    // The length 8 leaves out the literal's closing zero; sizeof would give 9 and demand a zero
    // byte after the signature.
    register_header_check(0, pzf_header, 8, &header_check_pzf, file_stat);
}
