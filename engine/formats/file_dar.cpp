// file_dar.cpp - dar archives.
#include "formats/file_dar.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Backs a weak four-byte signature with two letters further on. Bytes 14 and 15 must each hold one
// of two values, so 16 bytes are needed; no size or end is set here.
static const unsigned char dar_header[] = {0x00, 0x00, 0x00, 0x7B};

void register_header_check_dar(file_stat_t *file_stat) {
    register_header_check(0, dar_header, sizeof(dar_header), &header_check_dar, file_stat);
}

int header_check_dar(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16 || (buffer[14] != 'N' && buffer[14] != 'T') || (buffer[15] != 'N' && buffer[15] != 'S'))
        return 0;
    return file_accept(file_recovery_new, file_hint_dar.extension);
}
