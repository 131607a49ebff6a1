// file_mfg.cpp - Pro/ENGINEER manufacturing files: "#UGC:2 MFG_ASSEM" at 0, ended one byte
// (the line end) after the last "#END_OF_UGC".
#include "formats/file_mfg.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_prt.h"

static const char mfg_header[] = "#UGC:2 MFG_ASSEM";

int header_check_mfg(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_mfg.extension);
    file_recovery_new->file_check = &file_check_mfg;
    return 1;
}

// Manufacturing files end as the models do.
void file_check_mfg(file_recovery_t *file_recovery) { file_check_prt(file_recovery); }

void register_header_check_mfg(file_stat_t *file_stat) {
    register_header_check(0, mfg_header, sizeof(mfg_header) - 1, &header_check_mfg, file_stat);
}
