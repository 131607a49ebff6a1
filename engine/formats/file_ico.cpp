// file_ico.cpp - Windows icons: a directory of bitmaps, the file ending at the end of the
// farthest one.
#include "formats/file_ico.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// The signatures cover directories of one to nine images. The check then validates each 16-byte
// entry and keeps the farthest bitmap end as the file size, so one bad entry rejects the whole
// icon.
static const unsigned char ico_headers[9][6] = {
    {0, 0, 1, 0, 9, 0}, {0, 0, 1, 0, 8, 0}, {0, 0, 1, 0, 7, 0}, {0, 0, 1, 0, 6, 0}, {0, 0, 1, 0, 5, 0},
    {0, 0, 1, 0, 4, 0}, {0, 0, 1, 0, 3, 0}, {0, 0, 1, 0, 2, 0}, {0, 0, 1, 0, 1, 0}};

// The width is a single byte, in which 0 stands for 256 pixels.
static int ico_width_ok(const unsigned int width) {
    return width == 0 || width == 16 || width == 24 || width == 32 || width == 48 || width == 64 || width == 128;
}

static int ico_bits_ok(const unsigned int bits) {
    return bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

int header_check_ico(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 6)
        return 0;
    const unsigned int count = fb_le16(buffer, 4);
    // The whole directory must be in the buffer before entries are read: 22 bytes for one image,
    // 150 for nine.
    if (fb_le16(buffer, 0) != 0 || fb_le16(buffer, 2) != 1 || count == 0 ||
        6 + 16 * static_cast<uint64_t>(count) > buffer_size)
        return 0;
    uint64_t size = 0;
    for (unsigned int k = 0; k < count; k++) {
        const unsigned char *entry = buffer + 6 + 16 * k;
        const uint32_t bitmap_size = fb_le32(entry, 8);
        const uint32_t bitmap_offset = fb_le32(entry, 12);
        // Only square images pass, and no bitmap may start inside the directory.
        if ((entry[3] != 0 && entry[3] != 255) || fb_le16(entry, 4) > 1 || entry[0] != entry[1] ||
            !ico_width_ok(entry[0]) || !ico_bits_ok(fb_le16(entry, 6)) || bitmap_size == 0 ||
            bitmap_offset < 6 + 16 * count)
            return 0;
        // Entries may come in any order. Bitmaps of 1000 bytes at 38 and 300 at 1038 give a size
        // of 1338.
        if (static_cast<uint64_t>(bitmap_offset) + bitmap_size > size)
            size = static_cast<uint64_t>(bitmap_offset) + bitmap_size;
    }
    return file_accept_size(file_recovery_new, "ico", size);
}

void register_header_check_ico(file_stat_t *file_stat) {
    for (const auto &header : ico_headers)
        register_header_check(0, header, sizeof(header), &header_check_ico, file_stat);
}
