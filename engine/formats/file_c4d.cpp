// file_c4d.cpp - Cinema 4D scenes, told by their signature alone.
#include "formats/file_c4d.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char c4d_header[] = "QC4DC4D6";

FILE_SIGNATURE_ONLY_CHECK(header_check_c4d, file_hint_c4d.extension)

void register_header_check_c4d(file_stat_t *file_stat) {
    register_header_check(0, c4d_header, 8, &header_check_c4d, file_stat);
}
