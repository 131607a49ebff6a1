// file_cm.cpp - Comic Life documents, told by their signature alone.
#include "formats/file_cm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char cm_header[] = "fLmC0001";

FILE_SIGNATURE_ONLY_CHECK(header_check_cm, file_hint_cm.extension)

void register_header_check_cm(file_stat_t *file_stat) {
    register_header_check(0, cm_header, 8, &header_check_cm, file_stat);
}
