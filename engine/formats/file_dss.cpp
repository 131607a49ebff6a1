// file_dss.cpp - DSS dictations, with their recording time.
#include "formats/file_dss.h"

#include "carve/file_list.h"
#include "formats/file_dss_date.h"

// Pairs a four-byte signature at offset 0 with dss_accept, which returns 0 before changing
// file_recovery_new if the digits are missing, and otherwise sets the time and a minimum size of
// 898.
static const unsigned char dss_header[] = {0x02, 'd', 's', 's'};

void register_header_check_dss(file_stat_t *file_stat) {
    register_header_check(0, dss_header, sizeof(dss_header), &header_check_dss, file_stat);
}

int header_check_dss(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    return dss_accept(buffer, buffer_size, file_hint_dss.extension, 898, file_recovery_new);
}
