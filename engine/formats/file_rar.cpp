// file_rar.cpp - RAR archives (the 1.5 to 4.x layout): ended by the end-of-archive block,
// unless the archive's headers are encrypted.
#include "formats/file_rar.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char rar_header[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
static const unsigned char rar_footer[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

// Bit 7 of the main header's flags: the headers are encrypted, so no end block can be seen.
#define RAR_FLAGS 10
#define RAR_ENCRYPTED_HEADERS 0x80

int header_check_rar(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size <= RAR_FLAGS)
        return 0;
    file_accept(file_recovery_new, file_hint_rar.extension);
    file_recovery_new->min_filesize = 70;
    if ((buffer[RAR_FLAGS] & RAR_ENCRYPTED_HEADERS) == 0)
        file_recovery_new->file_check = &file_check_rar;
    return 1;
}

void file_check_rar(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, rar_footer, sizeof(rar_footer), 0);
}

void register_header_check_rar(file_stat_t *file_stat) {
    register_header_check(0, rar_header, sizeof(rar_header), &header_check_rar, file_stat);
}
