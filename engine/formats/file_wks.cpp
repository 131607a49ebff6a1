// file_wks.cpp - Lotus 1-2-3 worksheets ("wks") and their later form ("wk4"), told by their
// first record.
#include "formats/file_wks.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char wks_header[10] = {0x00, 0x00, 0x02, 0x00, 0x04, 0x04, 0x06, 0x00, 0x08, 0x00};
static const unsigned char wk4_header[8] = {0x00, 0x00, 0x1A, 0x00, 0x02, 0x10, 0x04, 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_wks, file_hint_wks.extension)
FILE_SIGNATURE_ONLY_CHECK(header_check_wk4, "wk4")

void register_header_check_wks(file_stat_t *file_stat) {
    register_header_check(0, wks_header, sizeof(wks_header), &header_check_wks, file_stat);
    register_header_check(0, wk4_header, sizeof(wk4_header), &header_check_wk4, file_stat);
}
