// file_studio.cpp - Silhouette cutting machine jobs, sized by their header.
#include "formats/file_studio.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Registers the signature and accepts any match whose buffer reaches the end of the 32-bit size
// field at offset 14.
static const unsigned char studio_header[13] = {'s', 'i', 'l', 'h', 'o', 'u', 'e', 't', 't', 'e', '0', '4', ';'};

void register_header_check_studio(file_stat_t *file_stat) {
    register_header_check(0, studio_header, sizeof(studio_header), &header_check_studio, file_stat);
}

int header_check_studio(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                        const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 18)
        return 0;
    // The field is widened before the addition, so 0xFFFFFFFF plus 77 does not wrap; a field of 0
    // gives 77.
    file_accept_size(file_recovery_new, file_hint_studio.extension, uint64_t{fb_le32(buffer, 14)} + 77);
    file_recovery_new->min_filesize = 65;
    return 1;
}
