// file_vault.cpp - SafeBoot encrypted volumes: the volume ends with an identifier text of
// 36 characters (8-4-4-4-12) and a zero byte.
#include "formats/file_vault.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts on the signature alone, then lets the data check look through each block for the closing
// identifier. The offset just past it becomes the calculated size, which file_check_size is left
// to apply at the end.
static const unsigned char vault_header[18] = {'S', 'a', 'f', 'e', 'B', 'o', 'o', 't', 'E',
                                               'n', 'c', 'V', 'o', 'l', '1', 0x00, 0x01, 0x01};

void register_header_check_vault(file_stat_t *file_stat) {
    register_header_check(0, vault_header, sizeof(vault_header), &header_check_vault, file_stat);
}

int header_check_vault(const unsigned char *, const unsigned int, const unsigned int,
                       const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_vault.extension);
    file_recovery_new->data_check = &data_check_vault;
    file_recovery_new->file_check = &file_check_size;
    return 1;
}

data_check_t data_check_vault(const unsigned char *buffer, const unsigned int buffer_size,
                              file_recovery_t *file_recovery) {
    const unsigned int half = buffer_size / 2;
    if (buffer_size > 8) {
        // With the zero at j, the 36 characters start at j - 36, so the dashes at 8, 13, 18 and 23
        // fall at j - 28 to j - 13. Starting at 28 or later keeps j - 28 inside the buffer, and
        // the text may begin in the previous block.
        for (unsigned int j = (half < 28 ? 28 : half); j < buffer_size; j++) {
            if (buffer[j] == 0 && buffer[j - 28] == '-' && buffer[j - 23] == '-' &&
                buffer[j - 18] == '-' && buffer[j - 13] == '-') {
                // Index half is file offset file_size; with half 512, file_size 1024 and j 600,
                // the size is 1113, zero byte included.
                file_recovery->calculated_file_size = file_recovery->file_size + j - half + 1;
                return DC_STOP;
            }
        }
    }
    file_recovery->calculated_file_size = file_recovery->file_size + half;
    return DC_CONTINUE;
}
