// file_raw.cpp - Contax raw pictures, told by their signature alone.
#include "formats/file_raw.h"

#include "formats/file_accept.h"

static const char raw_header[] = "ARECOYK";

FILE_SIGNATURE_ONLY_CHECK(header_check_raw, "raw")

void register_header_check_raw(file_stat_t *file_stat) {
    register_header_check(25, raw_header, 7, &header_check_raw, file_stat);
}
