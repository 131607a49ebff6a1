// file_gam.cpp - Games Factory files, told by their signature.
#include "formats/file_gam.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Registers six fixed bytes at offset 0 as the signature, with a header check made by macro from
// the extension in file_hint_gam.
static const unsigned char gam_header[6] = {0x47, 0x41, 0x50, 0x50, 0x07, 0x02};

void register_header_check_gam(file_stat_t *file_stat) {
    register_header_check(0, gam_header, sizeof(gam_header), &header_check_gam, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_gam, file_hint_gam.extension)
