// file_ado.cpp - Adobe Duotone Options.
#include "formats/file_ado.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Finds candidates by an eight-byte signature 44 bytes into the file, then accepts them only if
// the file also starts with 00 01. Nothing sets a size or a file check.
static const unsigned char ado_header[] = {0x05, 'B', 'l', 'a', 'c', 'k', 0x00, 0x00};

void register_header_check_ado(file_stat_t *file_stat) {
    register_header_check(44, ado_header, sizeof(ado_header), &header_check_ado, file_stat);
}

int header_check_ado(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    (void)buffer_size;
    if (buffer[0] != 0x00 || buffer[1] != 0x01)
        return 0;
    return file_accept(file_recovery_new, file_hint_ado.extension);
}
