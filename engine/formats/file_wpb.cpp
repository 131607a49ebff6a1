// file_wpb.cpp - OpenCanvas drawings, told by their signature alone.
#include "formats/file_wpb.h"

#include "formats/file_accept.h"

static const char wpb_header[] = "WPB2\0\0\0\0";

int header_check_wpb(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    return file_accept(file_recovery_new, "wpb");
}

void register_header_check_wpb(file_stat_t *file_stat) {
    register_header_check(0, wpb_header, 8, &header_check_wpb, file_stat);
}
