// file_qkt.cpp - Apple QuickTake 100 pictures, told by their signature alone.
#include "formats/file_qkt.h"

#include "formats/file_accept.h"

static const char qkt_header[] = "qktk\0\0\0\x08";

int header_check_qkt(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    return file_accept(file_recovery_new, "qkt");
}

void register_header_check_qkt(file_stat_t *file_stat) {
    register_header_check(0, qkt_header, 8, &header_check_qkt, file_stat);
}
