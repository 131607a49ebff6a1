// file_acb.cpp - Adobe Color Books, told by their signature alone.
#include "formats/file_acb.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char acb_header[] = {'8', 'B', 'C', 'B', 0x00, 0x01, 0x0B};

FILE_SIGNATURE_ONLY_CHECK(header_check_acb, file_hint_acb.extension)

void register_header_check_acb(file_stat_t *file_stat) {
    register_header_check(0, acb_header, sizeof(acb_header), &header_check_acb, file_stat);
}
