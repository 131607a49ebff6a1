// file_sgcta.cpp - Ciel files, told by their signature.
#include "formats/file_sgcta.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Matches sixteen bytes at offset 0, the seven closing zeros included, so text that merely begins
// with the same eight letters is not taken.
static const unsigned char sgcta_header[16] = {'C', 'a', 'm', 'B', 'F', 'i', 'l', 'e', 1, 0, 0, 0, 0, 0, 0, 0};

void register_header_check_sgcta(file_stat_t *file_stat) {
    register_header_check(0, sgcta_header, sizeof(sgcta_header), &header_check_sgcta, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_sgcta, file_hint_sgcta.extension)
