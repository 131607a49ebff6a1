// file_pcx.cpp - PCX bitmap images, told by the sanity of their 128-byte header.
#include "formats/file_pcx.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// The signature is a single byte, so nearly all the recognition rests on header_check_pcx, which
// tests header fields against each other and sets no size.
static const unsigned char pcx_header[1] = {0x0A};

int header_check_pcx(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 128)
        return 0;
    const unsigned int version = buffer[1], encoding = buffer[2], bits = buffer[3];
    const unsigned int bytes_per_line = fb_le16(buffer, 64);
    // Versions 0 and 2 to 5 pass, the right and bottom edges may equal but not precede the left
    // and top ones, and a line must take an even, nonzero number of bytes: 80 passes, 81 fails.
    if (version > 5 || version == 1 || encoding > 1 || !(bits == 1 || bits == 4 || bits == 8 || bits == 24) ||
        buffer[62] != 0 || fb_le16(buffer, 8) < fb_le16(buffer, 4) || fb_le16(buffer, 10) < fb_le16(buffer, 6) ||
        bytes_per_line == 0 || bytes_per_line % 2 != 0 || buffer[72] != 0 || buffer[73] != 0 || buffer[126] != 0 ||
        buffer[127] != 0)
        return 0;
    return file_accept(file_recovery_new, "pcx");
}

void register_header_check_pcx(file_stat_t *file_stat) {
    register_header_check(0, pcx_header, sizeof(pcx_header), &header_check_pcx, file_stat);
}
