// file_wtv.cpp - Windows Media Center recordings, sized by their count of 4096-byte units.
#include "formats/file_wtv.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char wtv_header[16] = {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11,
                                             0xA6, 0x4E, 0x00, 0x07, 0xE9, 0x5E, 0xAD, 0x8D};

void register_header_check_wtv(file_stat_t *file_stat) {
    register_header_check(0, wtv_header, sizeof(wtv_header), &header_check_wtv, file_stat);
}

int header_check_wtv(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 96)
        return 0;
    const uint64_t units = fb_le32(buffer, 92);
    if (units == 0)
        return 0;
    // Early in a recording the same header may be one of its own copies.
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_wtv &&
        file_recovery->file_size <= 12288 && header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_wtv.extension, units * 4096);
}
