// file_bim.cpp - Broadcast Interface Module files, told by their signature alone.
#include "formats/file_bim.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a file on these 32 leading bytes alone; no size is read from the data.
static const unsigned char bim_header[] = {0x00, 0x1F, 0x01, 0x34, 'u', 'r', 'n', ':', 's', 'c', 'h', 'e', 'm', 'a', 's', '-', 'p', 'r', 'o', 'f', 'e', 's', 's', 'i', 'o', 'n', 'a', 'l', 'D', 'i', 's', 'c'};

FILE_SIGNATURE_ONLY_CHECK(header_check_bim, file_hint_bim.extension)

void register_header_check_bim(file_stat_t *file_stat) {
    // The array is a byte list without a terminator, so sizeof gives exactly the bytes to compare.
    register_header_check(0, bim_header, sizeof(bim_header), &header_check_bim, file_stat);
}
