// file_xpt.cpp - Mozilla XPCOM type libraries, whose header states the file's length.
#include "formats/file_xpt.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Matches a 16-byte signature at offset 0, then takes the file's size from the big-endian word at
// 20. Bytes 00 00 01 00 there give 256.
static const unsigned char xpt_header[16] = {'X', 'P', 'C', 'O', 'M', 0x0A, 'T', 'y',
                                             'p', 'e', 'L', 'i', 'b', 0x0D, 0x0A, 0x1A};

void register_header_check_xpt(file_stat_t *file_stat) {
    register_header_check(0, xpt_header, sizeof(xpt_header), &header_check_xpt, file_stat);
}

int header_check_xpt(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 24)
        return 0;
    const uint32_t length = fb_be32(buffer, 20);
    // A length of 64 or less is refused, so a zero field never becomes a size.
    if (length <= 64)
        return 0;
    file_accept_size(file_recovery_new, file_hint_xpt.extension, length);
    // 65 is the smallest length that passes the test above.
    file_recovery_new->min_filesize = 65;
    return 1;
}
