// file_icc.cpp - ICC colour profiles: a big-endian profile size and "acsp" at 36.
#include "formats/file_icc.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// The signature at 36 triggers a check of the fixed 128-byte profile header, and the size stored
// at its start is handed to file_accept_size.
static const unsigned char icc_signature[4] = {'a', 'c', 's', 'p'};

int header_check_icc(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 128)
        return 0;
    const uint32_t size = fb_be32(buffer, 0);
    // A profile cannot be smaller than its own header. Bytes 10 and 11 are the reserved end of the
    // version field.
    if (size < 128 || buffer[10] != 0 || buffer[11] != 0)
        return 0;
    for (unsigned int i = 100; i < 128; i++)
        if (buffer[i] != 0)
            return 0;
    return file_accept_size(file_recovery_new, "icc", size);
}

void register_header_check_icc(file_stat_t *file_stat) {
    register_header_check(36, icc_signature, sizeof(icc_signature), &header_check_icc, file_stat);
}
