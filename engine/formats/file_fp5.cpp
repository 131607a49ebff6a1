// file_fp5.cpp - FileMaker Pro 5 databases, told by their first 16 bytes.
#include "formats/file_fp5.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts data on a 16-byte match at offset 0; the last byte, 0x00, separates it from the fp7
// signature, which shares the first 15 and continues with 'H'.
static const unsigned char fp5_header[16] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
                                             0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0, 0x00};

void register_header_check_fp5(file_stat_t *file_stat) {
    register_header_check(0, fp5_header, sizeof(fp5_header), &header_check_fp5, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_fp5, file_hint_fp5.extension)
