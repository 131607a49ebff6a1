// file_zcode.cpp - Zortrax 3D printing jobs, told by their signature.
#include "formats/file_zcode.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char zcode_header[8] = {'Z', 'C', 'o', 'd', 'e', 0, 0, 0};

void register_header_check_zcode(file_stat_t *file_stat) {
    register_header_check(0, zcode_header, sizeof(zcode_header), &header_check_zcode, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_zcode, file_hint_zcode.extension)
