// file_vdi.cpp - VirtualBox disk images, version 1.1.  A fixed image holds all its blocks
// after the data offset, so its size is known from the header.
#include "formats/file_vdi.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char vdi_signature[4] = {0x7F, 0x10, 0xDA, 0xBE};

void register_header_check_vdi(file_stat_t *file_stat) {
    register_header_check(64, vdi_signature, sizeof(vdi_signature), &header_check_vdi, file_stat);
}

int header_check_vdi(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 388 || fb_le32(buffer, 68) != 0x00010001)
        return 0;
    const uint32_t data_offset = fb_le32(buffer, 344);
    if (data_offset < 512)
        return 0;
    if (fb_le32(buffer, 76) != 2)
        return file_accept(file_recovery_new, file_hint_vdi.extension);
    const uint64_t blocks = static_cast<uint64_t>(fb_le32(buffer, 384)) * fb_le32(buffer, 376);
    return file_accept_size(file_recovery_new, file_hint_vdi.extension, blocks + data_offset);
}
