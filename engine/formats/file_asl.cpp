// file_asl.cpp - Adobe layer styles, told by their signature alone.
#include "formats/file_asl.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char asl_header[] = {0x00, 0x02, '8', 'B', 'S', 'L', 0x00, 0x03, 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_asl, file_hint_asl.extension)

void register_header_check_asl(file_stat_t *file_stat) {
    register_header_check(0, asl_header, sizeof(asl_header), &header_check_asl, file_stat);
}
