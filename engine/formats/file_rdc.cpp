// file_rdc.cpp - Rollei pictures, told by their signature alone.
#include "formats/file_rdc.h"

#include "formats/file_accept.h"

static const char rdc_header[] = "DSC-Image";

FILE_SIGNATURE_ONLY_CHECK(header_check_rdc, "rdc")

void register_header_check_rdc(file_stat_t *file_stat) {
    register_header_check(0, rdc_header, 9, &header_check_rdc, file_stat);
}
