// file_wnk.cpp - Wink tutorials, told by their signature.
#include "formats/file_wnk.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Recognises a tutorial by these six bytes at the start of the file and gives it the extension
// from its hint.
static const unsigned char wnk_header[6] = {'R', 'P', 'K', 'W', 'I', 0x02};

void register_header_check_wnk(file_stat_t *file_stat) {
    register_header_check(0, wnk_header, sizeof(wnk_header), &header_check_wnk, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_wnk, file_hint_wnk.extension)
