// file_info.cpp - ZoomBrowser thumbnail information files, told by their signature alone.
#include "formats/file_info.h"

#include "formats/file_accept.h"

// Registers a 20-byte signature at offset 0; the check function passed with it comes from the
// macro below, which is given the extension "info".
static const unsigned char info_header[20] = {'z',  'b',  'e',  'x',  0x04, 0x00, 0x00, 0x4C, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_info, "info")

void register_header_check_info(file_stat_t *file_stat) {
    register_header_check(0, info_header, sizeof(info_header), &header_check_info, file_stat);
}
