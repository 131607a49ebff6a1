// file_v2i.cpp - v2i backups: "$CAN" and a fixed value at 20.
#include "formats/file_v2i.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Matches the four signature bytes, then asks a second fixed value to agree before a file is
// accepted. No length is taken from the header.
static const unsigned char v2i_header[4] = {'$', 'C', 'A', 'N'};

void register_header_check_v2i(file_stat_t *file_stat) {
    register_header_check(0, v2i_header, sizeof(v2i_header), &header_check_v2i, file_stat);
}

int header_check_v2i(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The value takes bytes 20 to 23, hence the 24-byte minimum.
    if (buffer_size < 24 || fb_le32(buffer, 20) != 0x80413)
        return 0;
    return file_accept(file_recovery_new, file_hint_v2i.extension);
}
