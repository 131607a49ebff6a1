// file_cpi.cpp - AVCHD clip information, told by their signature alone.
#include "formats/file_cpi.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char cpi_header[] = "HDMV0100";

FILE_SIGNATURE_ONLY_CHECK(header_check_cpi, file_hint_cpi.extension)

void register_header_check_cpi(file_stat_t *file_stat) {
    register_header_check(0, cpi_header, 8, &header_check_cpi, file_stat);
}
