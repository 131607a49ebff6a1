// file_flp.cpp - Fruity Loops projects (little-endian): the header chunk "FLhd" of length 6
// (format, tracks, time division), then the data chunk "FLdt" at 14 whose length at 18
// counts the bytes from 22 to the end of the file.
#include "formats/file_flp.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char flp_header[8] = {'F', 'L', 'h', 'd', 0x06, 0x00, 0x00, 0x00};

void register_header_check_flp(file_stat_t *file_stat) {
    register_header_check(0, flp_header, sizeof(flp_header), &header_check_flp, file_stat);
}

int header_check_flp(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 22 || memcmp(buffer + 14, "FLdt", 4) != 0)
        return 0;
    const uint64_t len2 = fb_le32(buffer, 18);
    if (len2 == 0)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_flp.extension, len2 + 22);
}
