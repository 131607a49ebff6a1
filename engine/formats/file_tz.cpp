// file_tz.cpp - time zone information files ("TZif", version 1 or 2), told by their
// signature alone.
#include "formats/file_tz.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char tz_header[20] = {'T', 'Z', 'i', 'f'};
static const unsigned char tz2_header[20] = {'T', 'Z', 'i', 'f', '2'};

FILE_SIGNATURE_ONLY_CHECK(header_check_tz, file_hint_tz.extension)

void register_header_check_tz(file_stat_t *file_stat) {
    register_header_check(0, tz_header, sizeof(tz_header), &header_check_tz, file_stat);
    register_header_check(0, tz2_header, sizeof(tz2_header), &header_check_tz, file_stat);
}
