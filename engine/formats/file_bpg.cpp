// file_bpg.cpp - BPG pictures: "BPG" FB, two bytes of format and flags, then the width, the
// height and the picture data length, each a number of 7-bit groups.
#include "formats/file_bpg.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char header_bpg[4] = {'B', 'P', 'G', 0xFB};

// Reads the number at pos (most significant group first, the top bit set on every byte but
// the last, at most 5 bytes) and moves pos past it; false when the buffer ends inside it.
static bool bpg_number(const unsigned char *buffer, const unsigned int buffer_size, unsigned int &pos,
                       uint64_t &value) {
    value = 0;
    for (unsigned int i = 0; i < 5; i++) {
        if (pos >= buffer_size)
            return false;
        const unsigned char b = buffer[pos++];
        value = (value << 7) | (b & 0x7F);
        if ((b & 0x80) == 0)
            break;
    }
    return true;
}

static int header_check_bpg(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    unsigned int pos = 6;
    uint64_t width;
    uint64_t height;
    uint64_t length;
    if (!bpg_number(buffer, buffer_size, pos, width) || width == 0)
        return 0;
    uint64_t size = file_hint_bpg.max_filesize;
    if (bpg_number(buffer, buffer_size, pos, height)) {
        if (height == 0)
            return 0;
        if (bpg_number(buffer, buffer_size, pos, length) && length != 0)
            size = length + pos;
    }
    return file_accept_size(file_recovery_new, file_hint_bpg.extension, size);
}

void register_header_check_bpg(file_stat_t *file_stat) {
    register_header_check(0, header_bpg, sizeof(header_bpg), &header_check_bpg, file_stat);
}
