// file_binvox.cpp - binvox voxel files, told by their signature alone.
#include "formats/file_binvox.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char binvox_header[] = "#binvox 1\ndim ";

FILE_SIGNATURE_ONLY_CHECK(header_check_binvox, file_hint_binvox.extension)

void register_header_check_binvox(file_stat_t *file_stat) {
    register_header_check(0, binvox_header, 14, &header_check_binvox, file_stat);
}
