// file_imb.cpp - Incredimail files, told by their signature; a file holds at least 16 bytes.
#include "formats/file_imb.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Registers one fixed signature and accepts each match with the extension and minimum size alone,
// as the check reads nothing from the buffer.
static const unsigned char imb_header[15] = {0x00, 0x00, 0x00, 'I', 'n', 'c', 'r', 'e', 'd', 'i', 'm', 'a', 'i', 'l', ' '};

void register_header_check_imb(file_stat_t *file_stat) {
    // The signature is matched from offset 1, so the byte at offset 0 may have any value.
    register_header_check(1, imb_header, sizeof(imb_header), &header_check_imb, file_stat);
}

int header_check_imb(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                    file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_imb.extension);
    file_recovery_new->min_filesize = 16;
    return 1;
}
