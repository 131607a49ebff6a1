// file_spss.cpp - SPSS saved data files, told by their signature alone.
#include "formats/file_spss.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char spss_header[] = "$FL2@(#) SPSS DATA FILE";

FILE_SIGNATURE_ONLY_CHECK(header_check_spss, file_hint_spss.extension)

void register_header_check_spss(file_stat_t *file_stat) {
    register_header_check(0, spss_header, sizeof(spss_header) - 1, &header_check_spss, file_stat);
}
