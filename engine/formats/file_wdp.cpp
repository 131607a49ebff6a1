// file_wdp.cpp - JPEG XR pictures: a little-endian TIFF with version 0x01BC, sized by the TIFF walk.
#include "formats/file_wdp.h"

#include "formats/file_tiff.h"

static const unsigned char wdp_header[4] = {0x49, 0x49, 0xBC, 0x01};

int header_check_wdp(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    return tiff_header_check_plain_le(buffer, buffer_size, file_recovery_new, "wdp");
}

void register_header_check_wdp(file_stat_t *file_stat) {
    register_header_check(0, wdp_header, sizeof(wdp_header), &header_check_wdp, file_stat);
}
