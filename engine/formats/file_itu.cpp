// file_itu.cpp - iTunes databases: the "mhbd" header (104 bytes) and the total length at 8.
#include "formats/file_itu.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Matches the eight opening bytes and takes the little-endian length at offset 8 as the file size,
// refusing a length that would end before its own field does.
static const unsigned char itunes_header[8] = {'m', 'h', 'b', 'd', 0x68, 0x00, 0x00, 0x00};

void register_header_check_itunes(file_stat_t *file_stat) {
    register_header_check(0, itunes_header, sizeof(itunes_header), &header_check_itunes, file_stat);
}

int header_check_itunes(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                        const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12)
        return 0;
    const uint32_t length = fb_le32(buffer, 8);
    if (length < 12)
        return 0;
    file_accept_size(file_recovery_new, file_hint_itunes.extension, length);
    // Set after file_accept_size, so that nothing the helper does to this field can replace it.
    file_recovery_new->min_filesize = 104;
    return 1;
}
