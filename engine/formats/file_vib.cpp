// file_vib.cpp - Veeam incremental backups, told by their signature at 4.
#include "formats/file_vib.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char vib_header[12] = {0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'm', 'd', '5', 0x00};

void register_header_check_vib(file_stat_t *file_stat) {
    register_header_check(4, vib_header, sizeof(vib_header), &header_check_vib, file_stat);
}

FILE_SIGNATURE_ONLY_CHECK(header_check_vib, file_hint_vib.extension)
