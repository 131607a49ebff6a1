// file_rdc.cpp - Rollei pictures, told by their signature alone.
#include "formats/file_rdc.h"

#include "formats/file_accept.h"

static const char rdc_header[] = "DSC-Image";

int header_check_rdc(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    return file_accept(file_recovery_new, "rdc");
}

void register_header_check_rdc(file_stat_t *file_stat) {
    register_header_check(0, rdc_header, 9, &header_check_rdc, file_stat);
}
