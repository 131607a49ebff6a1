// file_xsv.cpp - XBOX GTA San Andreas saves, always 202772 bytes.
#include "formats/file_xsv.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Nine signature bytes decide alone: the check reads nothing from the buffer and gives each match
// the same fixed size.
static const unsigned char xsv_header[9] = {'B', 'L', 'O', 'C', 'K', 'L', 0xDC, 0x1D, 0x64};

void register_header_check_xsv(file_stat_t *file_stat) {
    // The signature fills offsets 20 to 28, so the file begins 20 bytes before it.
    register_header_check(20, xsv_header, sizeof(xsv_header), &header_check_xsv, file_stat);
}

int header_check_xsv(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    return file_accept_size(file_recovery_new, file_hint_xsv.extension, 202772);
}
