// file_csh.cpp - Adobe custom shapes, told by their signature alone.
#include "formats/file_csh.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char csh_header[] = {'c', 'u', 's', 'h', 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_csh, file_hint_csh.extension)

void register_header_check_csh(file_stat_t *file_stat) {
    register_header_check(0, csh_header, sizeof(csh_header), &header_check_csh, file_stat);
}
