// file_gi.cpp - Roxio Creator images: a 12-byte magic, then the size of what follows the
// 20-byte header (64 bits).
#include "formats/file_gi.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"

static const unsigned char gi_header[12] = {0xDA, 0xDA, 0xFE, 0xFE, 0x00, 0x06, 0x1C, 0x04, 0x00, 0x04, 0x00, 0x00};
static const uint64_t GI_HEADER_SIZE = 20;

void register_header_check_gi(file_stat_t *file_stat) {
    register_header_check(0, gi_header, sizeof(gi_header), header_check_gi, file_stat);
}

int header_check_gi(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < GI_HEADER_SIZE)
        return 0;
    const uint64_t size = static_cast<uint64_t>(fb_le32(buffer, 12)) | static_cast<uint64_t>(fb_le32(buffer, 16)) << 32;
    // A size so large that the header would wrap it names no file.
    if (size > UINT64_MAX - GI_HEADER_SIZE)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_gi.extension;
    file_recovery_new->calculated_file_size = size + GI_HEADER_SIZE;
    file_recovery_new->data_check = data_check_size;
    file_recovery_new->file_check = file_check_size;
    return 1;
}
