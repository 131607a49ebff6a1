// file_freeway.cpp - Freeway 5 Pro documents, told by their signature at 16.
#include "formats/file_freeway.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

FILE_SIGNATURE_ONLY_CHECK(header_check_freeway, file_hint_freeway.extension)

void register_header_check_freeway(file_stat_t *file_stat) {
    static const char freeway_header[] = "\x13" "Freeway 5 Pro 5";
    register_header_check(16, freeway_header, sizeof(freeway_header) - 1, &header_check_freeway, file_stat);
}
