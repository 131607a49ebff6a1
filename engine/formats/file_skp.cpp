// file_skp.cpp - SketchUp models, told by their signature.
#include "formats/file_skp.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Matches 32 bytes at offset 0: four leading bytes, the last of which (14) equals the number of
// two-byte characters in the text that follows.
static const unsigned char skp_header[32] = {0xFF, 0xFE, 0xFF, 0x0E, 'S', 0, 'k', 0, 'e', 0, 't', 0, 'c', 0, 'h', 0, 'U', 0, 'p', 0, ' ', 0, 'M', 0, 'o', 0, 'd', 0, 'e', 0, 'l', 0};

void register_header_check_skp(file_stat_t *file_stat) {
    register_header_check(0, skp_header, sizeof(skp_header), &header_check_skp, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_skp, file_hint_skp.extension)
