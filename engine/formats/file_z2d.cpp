// file_z2d.cpp - ZeroCad drawings: a run of fixed coordinate words from offset 40.
#include "formats/file_z2d.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Two bytes at offset 40 bring a candidate in, and the check then compares five words spaced 8
// bytes apart. No size is set.
static const unsigned char z2d_header[2] = {0xC3, 0x40};

void register_header_check_z2d(file_stat_t *file_stat) {
    register_header_check(40, z2d_header, sizeof(z2d_header), &header_check_z2d, file_stat);
}

int header_check_z2d(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 74)
        return 0;
    // Read as little-endian, the signature C3 40 is 0x40C3. The last word, at 72 and 73, sets the
    // 74-byte minimum.
    if (fb_le16(buffer, 40) != 0x40C3 || fb_le16(buffer, 48) != 0x40C3 || fb_le16(buffer, 56) != 0x40BF ||
        fb_le16(buffer, 64) != 0x40BF || fb_le16(buffer, 72) != 0x40B7)
        return 0;
    return file_accept(file_recovery_new, file_hint_z2d.extension);
}
