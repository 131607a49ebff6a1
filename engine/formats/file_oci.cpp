// file_oci.cpp - OpenCanvas images: blocks of a type ('O' and three capitals) and a data
// size, from the file's start.
#include "formats/file_oci.h"

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// The header check accepts a file by its first block and, where it can, the type of the second.
// The data check then hops from block to block as data arrives, keeping the offset of the next
// block in calculated_file_size between calls.
static const unsigned char oci_header[8] = {'O', 'P', 'I', 'M', 0x30, 0x00, 0x00, 0x00};

static int oci_is_block_type(const unsigned char *type) {
    const auto capital = [](const unsigned char c) { return c >= 'A' && c <= 'Z'; };
    return type[0] == 'O' && capital(type[1]) && capital(type[2]) && capital(type[3]);
}

int header_check_oci(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // The first block has 8 header bytes and 0x30 (48) of data, so the second starts at 56 and its
    // header ends at 64. A shorter buffer is accepted without this test.
    if (buffer_size >= 48 + 16 && !oci_is_block_type(buffer + 56))
        return 0;
    file_accept(file_recovery_new, "oci");
    if (file_recovery_new->blocksize >= 8) {
        file_recovery_new->calculated_file_size = 0;
        file_recovery_new->data_check = &data_check_oci;
        file_recovery_new->file_check = &file_check_size;
    }
    return 1;
}

data_check_t data_check_oci(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    // File offset file_size lies at the middle of the buffer. With half 512 and file_size 0, the
    // first block is at p 512 and the next at 568. A block header beyond the window waits for a
    // later call.
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + 8 < file_recovery->file_size + half) {
        const uint64_t p = file_recovery->calculated_file_size + half - file_recovery->file_size;
        if (!oci_is_block_type(buffer + p))
            return DC_STOP;
        // The 8 header bytes are not in the stored size, so even an empty block moves the walk
        // forward.
        file_recovery->calculated_file_size += static_cast<uint64_t>(fb_le32(buffer, p + 4)) + 8;
    }
    return DC_CONTINUE;
}

void register_header_check_oci(file_stat_t *file_stat) {
    register_header_check(0, oci_header, sizeof(oci_header), &header_check_oci, file_stat);
}
