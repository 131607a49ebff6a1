// file_sqm.cpp - Windows Live Messenger log files, told by their signature alone.
#include "formats/file_sqm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char sqm_header[] = {'M', 'S', 'Q', 'M', 'x', 0x00};

FILE_SIGNATURE_ONLY_CHECK(header_check_sqm, file_hint_sqm.extension)

void register_header_check_sqm(file_stat_t *file_stat) {
    register_header_check(0, sqm_header, sizeof(sqm_header), &header_check_sqm, file_stat);
}
