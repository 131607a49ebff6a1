// file_ds2.cpp - DSS version 2 dictations, with their recording time.
#include "formats/file_ds2.h"

#include "carve/file_list.h"
#include "formats/file_dss_date.h"

// Matches four bytes at offset 0 and leaves the rest to dss_accept, which rejects a header without
// its digits, sets the recording time and here gets 512 as the minimum file size.
static const unsigned char ds2_header[] = {0x03, 'd', 's', '2'};

void register_header_check_ds2(file_stat_t *file_stat) {
    register_header_check(0, ds2_header, sizeof(ds2_header), &header_check_ds2, file_stat);
}

int header_check_ds2(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    return dss_accept(buffer, buffer_size, file_hint_ds2.extension, 512, file_recovery_new);
}
