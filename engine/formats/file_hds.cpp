// file_hds.cpp - Parallels disk images: "WithoutFreeSpace", version 2, then the geometry.
#include "formats/file_hds.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

// The letters and the little-endian version form one 20-byte signature, after which the check
// wants four nonzero 32-bit fields. It sets an extension but no file size.
static const unsigned char hds_header[20] = {'W', 'i', 't', 'h', 'o', 'u', 't', 'F', 'r', 'e',
                                             'e', 'S', 'p', 'a', 'c', 'e', 0x02, 0x00, 0x00, 0x00};

void register_header_check_hds(file_stat_t *file_stat) {
    register_header_check(0, hds_header, sizeof(hds_header), header_check_hds, file_stat);
}

int header_check_hds(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The last field read ends at byte 40. The field at 32 is not tested, so a zero there does not
    // reject the header.
    if (buffer_size < 40 || fb_le32(buffer, 20) == 0 || fb_le32(buffer, 24) == 0 || fb_le32(buffer, 28) == 0 ||
        fb_le32(buffer, 36) == 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_hds.extension;
    return 1;
}
