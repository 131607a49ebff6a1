// file_myo.cpp - small-business accounting files; the first field is the offset of the
// file's last byte.
#include "formats/file_myo.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// A file is recognised by six bytes deep inside it, and its exact length comes from the
// little-endian field in its first four bytes.
static const unsigned char myo_signature[6] = {'F', 'C', '!', 'D', 'E', 'F'};

void register_header_check_myo(file_stat_t *file_stat) {
    register_header_check(2510, myo_signature, sizeof(myo_signature), header_check_myo, file_stat);
}

int header_check_myo(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 2516)
        return 0;
    // Widened before the addition, so a field of 0xFFFFFFFF gives 4294967296 and does not wrap to
    // 0.
    const uint64_t size = static_cast<uint64_t>(fb_le32(buffer, 0)) + 1;
    // The signature fills bytes 2510 to 2515, so a shorter file could not hold it.
    if (size <= 2515)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_myo.extension, size);
}
