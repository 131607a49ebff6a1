// file_luks.cpp - LUKS encrypted volumes: version 1 or 2 and a cipher name that starts
// with a letter.
#include "formats/file_luks.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Screens encrypted volumes by signature, version and one byte of the cipher name, and sets a
// minimum size but no end.
static const unsigned char luks_header[6] = {'L', 'U', 'K', 'S', 0xBA, 0xBE};

int header_check_luks(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Offset 8 is the last byte read below, so nine bytes are enough.
    if (buffer_size < 9)
        return 0;
    // The version is stored big-endian: the bytes 00 01 mean version 1.
    const uint16_t version = fb_be16(buffer, 6);
    if (version != 1 && version != 2)
        return 0;
    const unsigned char c = buffer[8];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
        return 0;
    file_accept(file_recovery_new, file_hint_luks.extension);
    // This is only a floor; the length of the volume is not derived from its header.
    file_recovery_new->min_filesize = 512;
    return 1;
}

void register_header_check_luks(file_stat_t *file_stat) {
    register_header_check(0, luks_header, sizeof(luks_header), &header_check_luks, file_stat);
}
