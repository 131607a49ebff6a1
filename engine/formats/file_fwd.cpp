// file_fwd.cpp - FRWD sports-computer logs, told by their signature.
#include "formats/file_fwd.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char fwd_header[] = "FRWD0120";

void register_header_check_fwd(file_stat_t *file_stat) {
    register_header_check(0, fwd_header, 8, &header_check_fwd, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_fwd, file_hint_fwd.extension)
