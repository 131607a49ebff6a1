// file_bdm.cpp - AVCHD index and movie object files, told by their signature alone.
#include "formats/file_bdm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char bdm_index[] = "INDX0100";
static const char bdm_movie_object[] = "MOBJ0100";

static FILE_SIGNATURE_ONLY_CHECK(header_check_bdm, file_hint_bdm.extension)

void register_header_check_bdm(file_stat_t *file_stat) {
    register_header_check(0, bdm_index, 8, &header_check_bdm, file_stat);
    register_header_check(0, bdm_movie_object, 8, &header_check_bdm, file_stat);
}
