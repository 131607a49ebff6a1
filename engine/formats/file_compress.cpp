// file_compress.cpp - MS compress (SZDD) files, told by their signature alone.
#include "formats/file_compress.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char compress_header[] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 0x41};

FILE_SIGNATURE_ONLY_CHECK(header_check_compress, file_hint_compress.extension)

void register_header_check_compress(file_stat_t *file_stat) {
    register_header_check(0, compress_header, sizeof(compress_header), &header_check_compress, file_stat);
}
