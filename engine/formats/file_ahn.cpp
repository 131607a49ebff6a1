// file_ahn.cpp - Ahnenblatt family trees.
#include "formats/file_ahn.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Matches ten letters at offset 8 and confirms them by the four bytes at the file's start.
// Acceptance sets the extension alone, with no size or file check.
static const char ahn_header[] = "AHNENBLATT";

void register_header_check_ahn(file_stat_t *file_stat) {
    // The length 10 leaves out the literal's closing zero.
    register_header_check(8, ahn_header, 10, &header_check_ahn, file_stat);
}

int header_check_ahn(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    (void)buffer_size;
    if (fb_le32(buffer, 0) != 0x00666264) // "dbf" and a zero byte
        return 0;
    return file_accept(file_recovery_new, file_hint_ahn.extension);
}
