// file_gp2.cpp - Gobe Productive documents, ended after their last "END!" mark.
#include "formats/file_gp2.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

namespace {

// Carves documents from a 20-byte signature to a closing mark. The header check accepts on the
// signature alone and installs file_check_gp2, which searches for the mark.
const char gp2_header[] = "GOBE SCOTT/01/02DOC!";
// The four bytes before the letters belong to the mark, so a bare "END!" in the text does not
// match.
const unsigned char gp2_footer[8] = {0x00, 0x00, 0x00, 0x01, 'E', 'N', 'D', '!'};

} // namespace

void register_header_check_gp2(file_stat_t *file_stat) {
    register_header_check(0, gp2_header, sizeof(gp2_header) - 1, &header_check_gp2, file_stat);
}

int header_check_gp2(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_gp2.extension);
    file_recovery_new->file_check = &file_check_gp2;
    return 1;
}

void file_check_gp2(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, gp2_footer, sizeof(gp2_footer), 0);
}
