// file_fbk.cpp - Dynamics NAV backups, told by their first words.
#include "formats/file_fbk.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char fbk_header[] = "TableData ";

void register_header_check_fbk(file_stat_t *file_stat) {
    register_header_check(0, fbk_header, 10, &header_check_fbk, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_fbk, file_hint_fbk.extension)
