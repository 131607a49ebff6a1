// file_ctg.cpp - Canon catalogs, told by their signature alone.
#include "formats/file_ctg.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char ctg_header[] = ":\\DCIM\\";

FILE_SIGNATURE_ONLY_CHECK(header_check_ctg, file_hint_ctg.extension)

void register_header_check_ctg(file_stat_t *file_stat) {
    register_header_check(1, ctg_header, 7, &header_check_ctg, file_stat);
}
