// file_dim.cpp - SunPCI disk images, told by their signature alone.
#include "formats/file_dim.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char dim_header[] = "SPCI";

FILE_SIGNATURE_ONLY_CHECK(header_check_dim, file_hint_dim.extension)

void register_header_check_dim(file_stat_t *file_stat) {
    register_header_check(12, dim_header, 4, &header_check_dim, file_stat);
}
