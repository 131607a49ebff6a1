// file_psp.cpp - Paint Shop Pro images: a 32-byte signature and version, then blocks of a
// "~BK" header, an identifier and a data size.
#include "formats/file_psp.h"

#include <cstring>

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Recognises Paint Shop Pro images and sizes the newer ones by their chain of blocks. The header
// check wants a block marker right after the version, then starts the walk there. The data check
// moves calculated_file_size from block to block until the marker is missing, which leaves it at
// the end of the last block for file_check_size.
static const unsigned char psp_header[32] = {'P', 'a', 'i', 'n', 't', ' ', 'S', 'h', 'o', 'p', ' ',
                                             'P', 'r', 'o', ' ', 'I', 'm', 'a', 'g', 'e', ' ', 'F',
                                             'i', 'l', 'e', 0x0A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00};
static const unsigned char psp_block[4] = {'~', 'B', 'K', 0x00};

int header_check_psp(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 40 || memcmp(buffer + 36, psp_block, 4) != 0)
        return 0;
    file_accept(file_recovery_new, "psp");
    // Versions up to 3 are accepted too, but without a block walk and so without a size.
    if (fb_le16(buffer, 32) > 3 && file_recovery_new->blocksize >= 16) {
        file_recovery_new->calculated_file_size = 36;
        file_recovery_new->data_check = &data_check_psp;
        file_recovery_new->file_check = &file_check_size;
    }
    return 1;
}

data_check_t data_check_psp(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    // The position must be inside the buffer with its 10-byte block header; otherwise the walk
    // resumes on a later call.
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + 10 < file_recovery->file_size + half) {
        const uint64_t p = file_recovery->calculated_file_size + half - file_recovery->file_size;
        if (memcmp(buffer + p, psp_block, 4) != 0)
            return DC_STOP;
        // Marker 4, identifier 2 and size 4 make the 10 bytes. A block at 36 with size 46 leads to
        // 92, and even an empty block moves the position on.
        file_recovery->calculated_file_size += static_cast<uint64_t>(fb_le32(buffer, p + 6)) + 10;
    }
    return DC_CONTINUE;
}

void register_header_check_psp(file_stat_t *file_stat) {
    register_header_check(0, psp_header, sizeof(psp_header), &header_check_psp, file_stat);
}
