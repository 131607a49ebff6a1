// file_axx.cpp - AxCrypt files: a 16-byte GUID, then blocks of a 32-bit length (header
// included) and a type; the block of type 63 gives the size of the encrypted data that
// follows the next block's start.
#include "formats/file_axx.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Matches the GUID together with the first block's length and type, then settles the size from the
// data itself. The header check tests the second block's length and installs file_check_axx, which
// later follows the chain of blocks through the file handle.
static const unsigned char header_axx[21] = {0xC0, 0xB9, 0x07, 0x2E, 0x4F, 0x93, 0xF1, 0x46, 0xA0, 0x15, 0x79,
                                             0x2C, 0xA1, 0xD9, 0xE8, 0x21, 0x15, 0x00, 0x00, 0x00, 0x02};

static void file_check_axx(file_recovery_t *file_recovery) {
    FILE *handle = file_recovery->handle;
    uint64_t offset = 16;
    while (true) {
        unsigned char block[5];
        if (my_fseek(handle, static_cast<int64_t>(offset), SEEK_SET) < 0 || fread(block, 1, sizeof(block), handle) != sizeof(block))
            return;
        const uint32_t length = fb_le32(block, 0);
        // A length covers its own 5-byte header, so each accepted block moves the walk forward. A
        // smaller one ends the check with file_size unchanged.
        if (length < 5)
            return;
        const uint64_t next = fb_next(offset, length);
        if (block[4] == 63) {
            unsigned char data_size[8];
            // 13 is the 5-byte header plus the 8-byte size read here.
            if (length != 13 || fread(data_size, 1, sizeof(data_size), handle) != sizeof(data_size))
                return;
            uint64_t end;
            const bool past_any_disk = next == 0 || __builtin_add_overflow(next, fb_le64(data_size, 0), &end);
            // With next at 100 and a data size of 1000, end is 1100: a longer file is cut there, a
            // shorter one gets size 0.
            file_recovery->file_size = !past_any_disk && file_recovery->file_size >= end ? end : 0;
            return;
        }
        if (next == 0)
            return;
        offset = next;
    }
}

static int header_check_axx(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 41)
        return 0;
    // The first block starts at 16 and is 21 bytes long, so the second starts at 37.
    const uint32_t length = fb_le32(buffer, 37);
    if (length < 5)
        return 0;
    file_accept(file_recovery_new, file_hint_axx.extension);
    file_recovery_new->min_filesize = static_cast<uint64_t>(length) + 37;
    file_recovery_new->file_check = &file_check_axx;
    return 1;
}

void register_header_check_axx(file_stat_t *file_stat) {
    register_header_check(0, header_axx, sizeof(header_axx), &header_check_axx, file_stat);
}
