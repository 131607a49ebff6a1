// file_ari.cpp - ARRI raw video frames.
#include "formats/file_ari.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Accepts a file by its first twelve bytes and three header fields that must not be zero, with a
// minimum size but no computed one.
static const unsigned char ari_header[] = {'A', 'R', 'R', 'I', 0x12, 0x34, 0x56, 0x78, 0x00, 0x10, 0x00, 0x00};

void register_header_check_ari(file_stat_t *file_stat) {
    register_header_check(0, ari_header, sizeof(ari_header), &header_check_ari, file_stat);
}

int header_check_ari(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The last field read is four bytes at 24, so 28 bytes are needed.
    if (buffer_size < 28 || fb_le32(buffer, 12) == 0 || fb_le32(buffer, 20) == 0 || fb_le32(buffer, 24) == 0)
        return 0;
    file_accept(file_recovery_new, file_hint_ari.extension);
    // Must come after file_accept, which clears the record.
    file_recovery_new->min_filesize = 4096;
    return 1;
}
