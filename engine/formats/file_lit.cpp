// file_lit.cpp - Microsoft ITOL/ITLS e-books: the signature alone, no end of their own.
#include "formats/file_lit.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char lit_header[12] = {'I', 'T', 'O', 'L', 'I', 'T', 'L', 'S', 0x01, 0x00, 0x00, 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_lit, file_hint_lit.extension)

void register_header_check_lit(file_stat_t *file_stat) {
    register_header_check(0, lit_header, sizeof(lit_header), &header_check_lit, file_stat);
}
