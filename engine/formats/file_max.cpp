// file_max.cpp - PaperPort documents, told by their signature alone.
#include "formats/file_max.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char max_header[] = "ViGFk";

FILE_SIGNATURE_ONLY_CHECK(header_check_max, file_hint_max.extension)

void register_header_check_max(file_stat_t *file_stat) {
    register_header_check(0, max_header, 5, &header_check_max, file_stat);
}
