// file_pap.cpp - Papyrus word-processing files, told by their signature alone.
#include "formats/file_pap.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char pap_header[] = "PAP1";

FILE_SIGNATURE_ONLY_CHECK(header_check_pap, file_hint_pap.extension)

void register_header_check_pap(file_stat_t *file_stat) {
    register_header_check(0, pap_header, 4, &header_check_pap, file_stat);
}
