// file_prt.cpp - Pro/ENGINEER models: "#UGC:2 PART " at 0, ended one byte (the line end) after the
// last "#END_OF_UGC".
#include "formats/file_prt.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char prt_header[] = "#UGC:2 PART ";

int header_check_prt(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_prt.extension);
    file_recovery_new->file_check = &file_check_prt;
    return 1;
}

void file_check_prt(file_recovery_t *file_recovery) {
    static const char ugc_footer[] = "#END_OF_UGC";
    file_search_footer(file_recovery, ugc_footer, sizeof(ugc_footer) - 1, 1);
}

void register_header_check_prt(file_stat_t *file_stat) {
    register_header_check(0, prt_header, sizeof(prt_header) - 1, &header_check_prt, file_stat);
}
