// file_lzo.cpp - lzop archives: the signature alone, no end of their own.
#include "formats/file_lzo.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char lzo_header[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A};

FILE_SIGNATURE_ONLY_CHECK(header_check_lzo, file_hint_lzo.extension)

void register_header_check_lzo(file_stat_t *file_stat) {
    register_header_check(0, lzo_header, sizeof(lzo_header), &header_check_lzo, file_stat);
}
