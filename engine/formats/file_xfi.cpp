// file_xfi.cpp - XFI fuel injection system files, told by the maker's name at 16.
#include "formats/file_xfi.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char xfi_header[32] = {',', ' ', 'F', 'u', 'e', 'l', ' ', 'A', 'i', 'r', ' ', 'S', 'p', 'a', 'r', 'k', ' ', 'T', 'e', 'c', 'h', 'n', 'o', 'l', 'o', 'g', 'i', 'e', 's', ' ', ' ', ' '};

void register_header_check_xfi(file_stat_t *file_stat) {
    register_header_check(16, xfi_header, sizeof(xfi_header), &header_check_xfi, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_xfi, file_hint_xfi.extension)
