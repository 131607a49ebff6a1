// file_all.cpp - Cubase songs.
#include "formats/file_all.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts each candidate whose first eight bytes match the signature, reading nothing more from
// the buffer.
static const unsigned char all_header[] = {0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x06, 0x04};

void register_header_check_all(file_stat_t *file_stat) {
    register_header_check(0, all_header, sizeof(all_header), &header_check_all, file_stat);
}

int header_check_all(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    file_accept(file_recovery_new, file_hint_all.extension);
    // Set after file_accept, which clears the record. This minimum is the one test beyond the
    // signature.
    file_recovery_new->min_filesize = 122;
    return 1;
}
