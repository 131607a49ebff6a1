// file_hfsp.cpp - HFS+ ("H+", version 4) and HFSX ("HX", version 5) volume headers.
#include "formats/file_hfsp.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// Two signatures, each with its own version, share one check of the block size and the block
// counts. It sets an extension but no file size.
static const unsigned char hfsp_header[4] = {'H', '+', 0x00, 0x04};
static const unsigned char hfsx_header[4] = {'H', 'X', 0x00, 0x05};

void register_header_check_hfsp(file_stat_t *file_stat) {
    register_header_check(0, hfsp_header, sizeof(hfsp_header), header_check_hfsp, file_stat);
    register_header_check(0, hfsx_header, sizeof(hfsx_header), header_check_hfsp, file_stat);
}

int header_check_hfsp(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                      const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 52)
        return 0;
    const uint32_t block_size = fb_be32(buffer, 40);
    // The free blocks at 48 may equal the total at 44 but not exceed it. A block size of 4096
    // passes; 1000 leaves a remainder of 488 and fails.
    if (block_size == 0 || block_size % 512 != 0 || fb_be32(buffer, 44) < fb_be32(buffer, 48))
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_hfsp.extension;
    return 1;
}
