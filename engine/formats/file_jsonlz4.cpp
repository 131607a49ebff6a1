// file_jsonlz4.cpp - Mozilla compressed bookmark backups: "mozLz40", then the uncompressed
// size, which bounds the compressed file.
#include "formats/file_jsonlz4.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Accepts a candidate whose signature is followed by a nonzero little-endian size, and records
// that size for the shared data and file checks.
static const unsigned char jsonlz4_header[8] = {'m', 'o', 'z', 'L', 'z', '4', '0', 0x00};

void register_header_check_jsonlz4(file_stat_t *file_stat) {
    register_header_check(0, jsonlz4_header, sizeof(jsonlz4_header), &header_check_jsonlz4, file_stat);
}

int header_check_jsonlz4(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                         const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Eight signature bytes plus the four-byte size read at offset 8.
    if (buffer_size < 12)
        return 0;
    const uint32_t size = fb_le32(buffer, 8);
    if (size == 0)
        return 0;
    file_accept(file_recovery_new, file_hint_jsonlz4.extension);
    file_recovery_new->calculated_file_size = size;
    file_recovery_new->data_check = &data_check_size;
    // The recorded size describes the unpacked data, so it serves as a ceiling, not as an exact
    // length.
    file_recovery_new->file_check = &file_check_size_max;
    return 1;
}
