// file_nes.cpp - iNES game images: a 16-byte header, then the program banks (16 KiB each)
// and the character banks (8 KiB each) it counts.
#include "formats/file_nes.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char nes_header[4] = {'N', 'E', 'S', 0x1A};

int header_check_nes(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16)
        return 0;
    const uint64_t size = static_cast<uint64_t>(buffer[4]) * 16384 + static_cast<uint64_t>(buffer[5]) * 8192 + 16;
    file_accept_size(file_recovery_new, file_hint_nes.extension, size);
    file_recovery_new->min_filesize = 16;
    return 1;
}

void register_header_check_nes(file_stat_t *file_stat) {
    register_header_check(0, nes_header, sizeof(nes_header), &header_check_nes, file_stat);
}
