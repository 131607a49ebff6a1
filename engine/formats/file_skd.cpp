// file_skd.cpp - AutoSketch drawings, told by their signature.
#include "formats/file_skd.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Matches a 29-byte text line at offset 0; its closing carriage return and line feed are part of
// the signature, so the same words with another line ending do not match.
static const unsigned char skd_header[29] = {'A', 'u', 't', 'o', 'S', 'k', 'e', 't', 'c', 'h', ' ', 'd', 'r', 'a', 'w', 'i', 'n', 'g', ' ', 'd', 'a', 't', 'a', 'b', 'a', 's', 'e', 0x0D, 0x0A};

void register_header_check_skd(file_stat_t *file_stat) {
    register_header_check(0, skd_header, sizeof(skd_header), &header_check_skd, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_skd, file_hint_skd.extension)
