// file_qxd.cpp - QuarkXPress documents ("XPR3" at 0) and projects ("IIXPR3" or "MMXPR3" at
// 2, the byte order then the format's mark), at least as long as their signature's end.
#include "formats/file_qxd.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char qxd_header[] = "XPR3";
static const char qxp_header_le[] = "IIXPR3";
static const char qxp_header_be[] = "MMXPR3";

int header_check_qxd(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_qxd.extension);
    file_recovery_new->min_filesize = 4;
    return 1;
}

int header_check_qxp(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, "qxp");
    file_recovery_new->min_filesize = 8;
    return 1;
}

void register_header_check_qxd(file_stat_t *file_stat) {
    register_header_check(0, qxd_header, 4, &header_check_qxd, file_stat);
    register_header_check(2, qxp_header_le, 6, &header_check_qxp, file_stat);
    register_header_check(2, qxp_header_be, 6, &header_check_qxp, file_stat);
}
