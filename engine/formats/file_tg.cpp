// file_tg.cpp - TuxGuitar 1.2 scores, told by their signature alone.
#include "formats/file_tg.h"

#include "formats/file_accept.h"

// 27 as a 16-bit length, then the text in UTF-16LE.
static const unsigned char tg_header[56] = {
    0x1B, 0x00, 'T', 0x00, 'u', 0x00, 'x', 0x00, 'G', 0x00, 'u', 0x00, 'i', 0x00, 't', 0x00,
    'a', 0x00, 'r', 0x00, ' ', 0x00, 'F', 0x00, 'i', 0x00, 'l', 0x00, 'e', 0x00, ' ', 0x00,
    'F', 0x00, 'o', 0x00, 'r', 0x00, 'm', 0x00, 'a', 0x00, 't', 0x00, ' ', 0x00, '-', 0x00,
    ' ', 0x00, '1', 0x00, '.', 0x00, '2', 0x00,
};

FILE_SIGNATURE_ONLY_CHECK(header_check_tg, "tg")

void register_header_check_tg(file_stat_t *file_stat) {
    register_header_check(0, tg_header, sizeof(tg_header), &header_check_tg, file_stat);
}
