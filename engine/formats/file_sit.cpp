// file_sit.cpp - Mikron thermal images, told by their signature alone.
#include "formats/file_sit.h"

#include "formats/file_accept.h"

static const char sit_header[] = "7100 3.3D 7100";

int header_check_sit(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    return file_accept(file_recovery_new, "sit");
}

void register_header_check_sit(file_stat_t *file_stat) {
    register_header_check(0, sit_header, 14, &header_check_sit, file_stat);
}
