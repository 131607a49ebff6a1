// file_tpl.cpp - Adobe tool presets, told by their signature alone.
#include "formats/file_tpl.h"

#include "formats/file_accept.h"

static const char tpl_header[] = "8BTP\0\0\0";

int header_check_tpl(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    return file_accept(file_recovery_new, "tpl");
}

void register_header_check_tpl(file_stat_t *file_stat) {
    register_header_check(0, tpl_header, 7, &header_check_tpl, file_stat);
}
