// file_atd.cpp - Abs0luteDatabase files, told by their signature alone.
#include "formats/file_atd.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char atd_header[] = "ABS0LUTEDATABASE";

FILE_SIGNATURE_ONLY_CHECK(header_check_atd, file_hint_atd.extension)

void register_header_check_atd(file_stat_t *file_stat) {
    register_header_check(0, atd_header, 16, &header_check_atd, file_stat);
}
