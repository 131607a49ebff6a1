// file_vdj.cpp - VirtualDJ files, told by their signature alone.
#include "formats/file_vdj.h"

#include "formats/file_accept.h"

static const unsigned char vdj_header[12] = {'V', 'D', 'J', 0x00, 0x00, 0x00, 0x00, 0x00, '$', 0x00, 0x00, 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_vdj, "vdj")

void register_header_check_vdj(file_stat_t *file_stat) {
    register_header_check(0, vdj_header, sizeof(vdj_header), &header_check_vdj, file_stat);
}
