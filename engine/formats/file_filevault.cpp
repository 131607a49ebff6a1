// file_filevault.cpp - encrypted sparse disk images: the signature "encrcdsa" alone.
#include "formats/file_filevault.h"

#include "carve/file_list.h"

// Recognizes an image by eight bytes at offset 0. The header check ignores the buffer and sets
// neither a size nor a data or file check, so nothing here fixes where the image ends.
static const unsigned char filevault_header[8] = {'e', 'n', 'c', 'r', 'c', 'd', 's', 'a'};

void register_header_check_filevault(file_stat_t *file_stat) {
    register_header_check(0, filevault_header, sizeof(filevault_header), header_check_filevault, file_stat);
}

int header_check_filevault(const unsigned char *, const unsigned int, const unsigned int,
                           const file_recovery_t *, file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_filevault.extension;
    return 1;
}
