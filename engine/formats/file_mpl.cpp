// file_mpl.cpp - AVCHD playlists, told by their signature alone.
#include "formats/file_mpl.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

FILE_SIGNATURE_ONLY_CHECK(header_check_mpl, file_hint_mpl.extension)

void register_header_check_mpl(file_stat_t *file_stat) {
    register_header_check(0, "MPLS0100", 8, &header_check_mpl, file_stat);
}
