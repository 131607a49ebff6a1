// file_wpb.cpp - OpenCanvas drawings, told by their signature alone.
#include "formats/file_wpb.h"

#include "formats/file_accept.h"

static const char wpb_header[] = "WPB2\0\0\0\0";

FILE_SIGNATURE_ONLY_CHECK(header_check_wpb, "wpb")

void register_header_check_wpb(file_stat_t *file_stat) {
    register_header_check(0, wpb_header, 8, &header_check_wpb, file_stat);
}
