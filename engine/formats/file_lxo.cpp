// file_lxo.cpp - lxo and LightWave 3D models: an IFF "FORM" whose type starts "LXO" or
// "LWO", sized by the form's big-endian length.
#include "formats/file_lxo.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char lxo_header[] = "FORM";

int header_check_lxo(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // magic (4 chars), size (BE 32-bit), type (3 chars)
    if (buffer_size < 11 || buffer[8] != 'L' || buffer[10] != 'O')
        return 0;
    const char *extension;
    if (buffer[9] == 'X')
        extension = file_hint_lxo.extension;
    else if (buffer[9] == 'W')
        extension = "lwo";
    else
        return 0;
    const uint64_t size = uint64_t{fb_be32(buffer, 4)} + 8;
    if (size <= 10)
        return 0;
    return file_accept_size(file_recovery_new, extension, size);
}

void register_header_check_lxo(file_stat_t *file_stat) {
    register_header_check(0, lxo_header, 4, &header_check_lxo, file_stat);
}
