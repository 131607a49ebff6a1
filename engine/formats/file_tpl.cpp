// file_tpl.cpp - Adobe tool presets, told by their signature alone.
#include "formats/file_tpl.h"

#include "formats/file_accept.h"

static const char tpl_header[] = "8BTP\0\0\0";

FILE_SIGNATURE_ONLY_CHECK(header_check_tpl, "tpl")

void register_header_check_tpl(file_stat_t *file_stat) {
    register_header_check(0, tpl_header, 7, &header_check_tpl, file_stat);
}
