// file_nsf.cpp - notes databases.
#include "formats/file_nsf.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// A database is accepted on its first six bytes and two more at 16 and 17; no length is taken from
// the header.
static const unsigned char nsf_signature[6] = {0x1A, 0x00, 0x00, 0x04, 0x00, 0x00};

void register_header_check_nsf(file_stat_t *file_stat) {
    register_header_check(0, nsf_signature, sizeof(nsf_signature), header_check_nsf, file_stat);
}

int header_check_nsf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Byte 17 is the last one read, so 18 bytes are enough.
    if (buffer_size < 18 || buffer[16] != '%' || buffer[17] != 0x85)
        return 0;
    return file_accept(file_recovery_new, file_hint_nsf.extension);
}
