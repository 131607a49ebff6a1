// file_dmp.cpp - Oracle export dumps.
#include "formats/file_dmp.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a dump when a digit follows the signature's "V", the start of a version number.
static const unsigned char dmp_header[] = {0x03, 0x00, 0x01, 'E', 'X', 'P', 'O', 'R', 'T', ':', 'V'};

void register_header_check_dmp(file_stat_t *file_stat) {
    register_header_check(0, dmp_header, sizeof(dmp_header), &header_check_dmp, file_stat);
}

int header_check_dmp(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The signature fills bytes 0 to 10, so the digit is byte 11 and 12 bytes are needed.
    if (buffer_size < 12 || buffer[11] < '0' || buffer[11] > '9')
        return 0;
    return file_accept(file_recovery_new, file_hint_dmp.extension);
}
