// file_x4a.cpp - Yamaha synthesizer files (big-endian): a size at 4, the kind of file at 6
// ("ALL", "SONG", "PATTERN", "ARPEGGIO"), "Ver 01.0" at 16, "YSFC" FF FF FF FF at 48, and
// from 128 to 511 a catalog of 48 entries (a type, a size).
#include "formats/file_x4a.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// Finds candidates by eight bytes at offset 48, confirms them by the version text, and picks the
// extension from the kind text. The size is not settled at that point: the header check installs
// file_check_x4a, which rereads the first 512 bytes through the file's handle and works from the
// catalog there.
static const unsigned char x4a_header[8] = {'Y', 'S', 'F', 'C', 0xFF, 0xFF, 0xFF, 0xFF};

void register_header_check_ysfc100(file_stat_t *file_stat) {
    register_header_check(48, x4a_header, sizeof(x4a_header), &header_check_ysfc100, file_stat);
}

// Compares prefixes only and reads up to 8 bytes, so the caller must have checked the buffer
// beyond offset 14.
static const char *x4a_extension(const unsigned char *kind) {
    if (memcmp(kind, "ALL", 3) == 0)
        return "x4a";
    if (memcmp(kind, "SONG", 4) == 0)
        return "x4s";
    if (memcmp(kind, "PATTERN", 7) == 0)
        return "x4p";
    if (memcmp(kind, "ARPEGGIO", 8) == 0)
        return "x4g";
    // An unknown kind is still kept, under the same extension as "ALL".
    return "x4a";
}

int header_check_ysfc100(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                         const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 56 || memcmp(buffer + 16, "Ver ", 4) != 0 || memcmp(buffer + 20, "01.0", 4) != 0 ||
        memcmp(buffer + 48, "YSFC", 4) != 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = x4a_extension(buffer + 6);
    // 512 is the end of the catalog: 128 + 48 * 8.
    file_recovery_new->min_filesize = 512;
    file_recovery_new->file_check = &file_check_x4a;
    return 1;
}

void file_check_x4a(file_recovery_t *file_recovery) {
    unsigned char header[512];
    // Cleared first, so a failed seek or a short read returns with a size of 0.
    file_recovery->file_size = 0;
    file_recovery->offset_error = 0;
    file_recovery->offset_ok = 0;
    if (my_fseek(file_recovery->handle, 0, SEEK_SET) < 0 ||
        fread(header, sizeof(header), 1, file_recovery->handle) != 1)
        return;
    uint64_t largest = 128;
    for (unsigned int k = 0; k < 48; k++) {
        // The size is the second word of an 8-byte entry; for the last, k = 47, it lies at 508 to
        // 511, the end of the header.
        const uint64_t size = fb_be32(header, 128 + 8 * k + 4);
        if (size > largest)
            largest = size;
    }
    file_recovery->file_size = largest + fb_be32(header, 4);
}
