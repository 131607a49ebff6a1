// file_bmp.cpp - BMP pictures: "BM", the file size at 2, reserved zeros at 6, the data
// offset at 10 and the size of the information header that follows at 14.
#include "formats/file_bmp.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char header_bmp[2] = {'B', 'M'};

static int header_check_bmp(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // "BM" meets random data often: the reserved zeros go first.
    if (buffer_size < 18 || fb_le32(buffer, 6) != 0 || buffer[15] != 0 || buffer[16] != 0 || buffer[17] != 0)
        return 0;
    switch (buffer[14]) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124:
        break;
    default:
        return 0;
    }
    const uint32_t size = fb_le32(buffer, 2);
    const uint32_t data_offset = fb_le32(buffer, 10);
    if ((data_offset > 64 ? data_offset : 64) >= size)
        return 0;
    file_accept_size(file_recovery_new, file_hint_bmp.extension, size);
    file_recovery_new->min_filesize = 65;
    return 1;
}

void register_header_check_bmp(file_stat_t *file_stat) {
    register_header_check(0, header_bmp, sizeof(header_bmp), &header_check_bmp, file_stat);
}
