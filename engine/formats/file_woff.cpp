// file_woff.cpp - Web Open Font Format fonts: a 44-byte big-endian header ("wOFF"), or a
// 48-byte one in version 2 ("wOF2"), whose length is the file's, with optional metadata
// and private blocks inside it.
#include "formats/file_woff.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char woff_header[4] = {'w', 'O', 'F', 'F'};
static const unsigned char woff2_header[4] = {'w', 'O', 'F', '2'};

// A block that is absent (offset 0) or lies wholly inside the file's length.
static int woff_block_ok(const uint32_t offset, const uint32_t length, const uint32_t file_length) {
    return offset == 0 || (offset >= 44 && static_cast<uint64_t>(offset) + length <= file_length);
}

int header_check_woff(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 44)
        return 0;
    const uint32_t length = fb_be32(buffer, 8);
    if (length < 44 || fb_be16(buffer, 14) != 0 || !woff_block_ok(fb_be32(buffer, 24), fb_be32(buffer, 28), length) ||
        !woff_block_ok(fb_be32(buffer, 36), fb_be32(buffer, 40), length))
        return 0;
    return file_accept_size(file_recovery_new, "woff", length);
}

// Version 2: its tables, their compressed data shorter than the file, the reserved field
// zero, and the blocks inside the file.
static int header_check_woff2(const unsigned char *buffer, const unsigned int buffer_size,
                              const unsigned int, const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 48)
        return 0;
    const uint32_t length = fb_be32(buffer, 8);
    if (length < 48 || fb_be16(buffer, 12) == 0 || fb_be16(buffer, 14) != 0 || fb_be32(buffer, 20) >= length ||
        !woff_block_ok(fb_be32(buffer, 28), fb_be32(buffer, 32), length) ||
        !woff_block_ok(fb_be32(buffer, 40), fb_be32(buffer, 44), length))
        return 0;
    return file_accept_size(file_recovery_new, "woff2", length);
}

void register_header_check_woff(file_stat_t *file_stat) {
    register_header_check(0, woff_header, sizeof(woff_header), &header_check_woff, file_stat);
    register_header_check(0, woff2_header, sizeof(woff2_header), &header_check_woff2, file_stat);
}
