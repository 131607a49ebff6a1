// file_rw2.cpp - Panasonic and Leica raw pictures: a little-endian TIFF with version 0x55, sized by the TIFF walk.
#include "formats/file_rw2.h"

#include "formats/file_tiff.h"

static const unsigned char rw2_header[4] = {'I', 'I', 'U', 0x00};

int header_check_rw2(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    return tiff_header_check_plain_le(buffer, buffer_size, file_recovery_new, "rw2");
}

void register_header_check_rw2(file_stat_t *file_stat) {
    register_header_check(0, rw2_header, sizeof(rw2_header), &header_check_rw2, file_stat);
}
