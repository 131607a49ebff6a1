// file_ace.cpp - ACE archives: "**ACE**" at 7 in the main header; every block header
// carries the low 16 bits of its CRC-32, its size, type and flags, and may be followed by
// added data.
#include "formats/file_ace.h"

#include "carve/file_list.h"
#include "core/crc.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char header_ace[7] = {'*', '*', 'A', 'C', 'E', '*', '*'};

// Walks the blocks from the current position, adding each block's size to size; false at a
// damaged or cut block.
static bool ace_walk(FILE *handle, uint64_t &size) {
    unsigned char piece[4096];
    while (true) {
        unsigned char block[11];
        const size_t read = fread(block, 1, sizeof(block), handle);
        if (read == 0)
            return true;
        // Back to just after the header size: the CRC covers the rest of the header.
        if (read < sizeof(block) || my_fseek(handle, -7, SEEK_CUR) < 0)
            return false;
        const uint16_t crc = fb_le16(block, 0);
        const uint16_t header_size = fb_le16(block, 2);
        const unsigned char type = block[4];
        const uint16_t flags = fb_le16(block, 5);
        const uint32_t added_size = fb_le32(block, 7);
        if (type > 2 && type != 5)
            return false;
        if (type == 0 && header_size == 0)
            return true;
        if (header_size < 3)
            return false;
        uint32_t sum = 0xFFFFFFFFu;
        for (uint32_t left = header_size; left > 0;) {
            const uint32_t n = left < sizeof(piece) ? left : static_cast<uint32_t>(sizeof(piece));
            if (fread(piece, 1, n, handle) != n)
                return false;
            sum = get_crc32(piece, n, sum);
            left -= n;
        }
        if ((sum & 0xFFFF) != crc)
            return false;
        size += static_cast<uint64_t>(header_size) + 4;
        if ((flags & 0x01) != 0) {
            size += added_size;
            if (my_fseek(handle, static_cast<int64_t>(size), SEEK_SET) < 0)
                return false;
        }
    }
}

// The file keeps the size of its blocks; a damaged or cut block rejects it, offset_error
// telling where the damage starts.
static void file_check_ace(file_recovery_t *file_recovery) {
    file_recovery->offset_error = 0;
    file_recovery->offset_ok = 0;
    file_recovery->file_size = 0;
    if (my_fseek(file_recovery->handle, 0, SEEK_SET) < 0)
        return;
    uint64_t size = 0;
    if (ace_walk(file_recovery->handle, size))
        file_recovery->file_size = size;
    else
        file_recovery->offset_error = size;
}

static int header_check_ace(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 14 || fb_le16(buffer, 2) < 3 || buffer[4] != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_ace.extension);
    file_recovery_new->min_filesize = 30;
    file_recovery_new->file_check = &file_check_ace;
    return 1;
}

void register_header_check_ace(file_stat_t *file_stat) {
    register_header_check(7, header_ace, sizeof(header_ace), &header_check_ace, file_stat);
}
