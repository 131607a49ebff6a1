// file_raw.cpp - Contax raw pictures, told by their signature alone.
#include "formats/file_raw.h"

#include "formats/file_accept.h"

static const char raw_header[] = "ARECOYK";

int header_check_raw(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    return file_accept(file_recovery_new, "raw");
}

void register_header_check_raw(file_stat_t *file_stat) {
    register_header_check(25, raw_header, 7, &header_check_raw, file_stat);
}
