// file_wim.cpp - Windows imaging files.  The header names four resources (offset table, XML
// data, boot metadata, integrity table); the file ends where the furthest of them ends.
#include "formats/file_wim.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char wim_header[8] = {'M', 'S', 'W', 'I', 'M', 0x00, 0x00, 0x00};

void register_header_check_wim(file_stat_t *file_stat) {
    register_header_check(0, wim_header, sizeof(wim_header), &header_check_wim, file_stat);
}

static uint64_t wim_le64(const unsigned char *p, const uint64_t off) {
    return (static_cast<uint64_t>(fb_le32(p, off + 4)) << 32) | fb_le32(p, off);
}

int header_check_wim(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    static const unsigned int resources[4] = {48, 72, 96, 124};
    if (buffer_size < 148)
        return 0;
    const uint32_t header_size = fb_le32(buffer, 8);
    if (header_size < 208)
        return 0;
    uint64_t size = header_size;
    for (const unsigned int res : resources) {
        // 7 bytes of size, a byte of flags, then the offset.
        const uint64_t res_size = wim_le64(buffer, res) & 0x00FFFFFFFFFFFFFFULL;
        if (res_size == 0)
            continue;
        const uint64_t res_end = fb_next(wim_le64(buffer, res + 8), res_size);
        if (res_end == 0)
            return 0;
        if (res_end > size)
            size = res_end;
    }
    return file_accept_size(file_recovery_new, file_hint_wim.extension, size);
}
