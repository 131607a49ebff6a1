// file_ape.cpp - Monkey's Audio files: the old header (before version 3.98) or the
// descriptor and the header after it.
#include "formats/file_ape.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Tests the header in one of two layouts, chosen by the version at offset 4, and accepts only one
// or two channels. No size is taken from the header.
static const char ape_header[] = "MAC ";

void register_header_check_ape(file_stat_t *file_stat) {
    register_header_check(0, ape_header, 4, &header_check_ape, file_stat);
}

int header_check_ape(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Covers the old layout's last field, four bytes at 24.
    if (buffer_size < 28)
        return 0;
    const uint16_t version = fb_le16(buffer, 4);
    if (version < 3980) {
        const uint16_t channels = fb_le16(buffer, 10);
        if ((channels != 1 && channels != 2) || fb_le32(buffer, 12) == 0 || fb_le32(buffer, 24) == 0)
            return 0;
        return file_accept(file_recovery_new, file_hint_ape.extension);
    }
    // Held in 64 bits so that adding 24 below cannot wrap, even for a length near the 32-bit
    // limit.
    const uint64_t descriptor = fb_le32(buffer, 8);
    if (descriptor < 52 || descriptor >= buffer_size || descriptor + 24 >= buffer_size)
        return 0;
    const uint32_t v20 = fb_le32(buffer, 20);
    if (v20 >= 1 && v20 <= 23)
        return 0;
    // The channel count is found relative to the descriptor's end: with a descriptor of 52 bytes
    // it is read at 70.
    const uint16_t channels = fb_le16(buffer, descriptor + 18);
    if (channels != 1 && channels != 2)
        return 0;
    return file_accept(file_recovery_new, file_hint_ape.extension);
}
