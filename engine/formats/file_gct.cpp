// file_gct.cpp - XFI engine-management maps: "JLGEN2XFI" and exactly 2416 bytes.
#include "formats/file_gct.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Matches nine bytes at offset 0 and gives each match the same fixed size; the header check reads
// nothing from the buffer, so the signature alone decides.
static const char gct_header[] = "JLGEN2XFI";

void register_header_check_gct(file_stat_t *file_stat) {
    register_header_check(0, gct_header, 9, &header_check_gct, file_stat);
}

int header_check_gct(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    return file_accept_size(file_recovery_new, file_hint_gct.extension, 2416);
}
