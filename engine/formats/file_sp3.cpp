// file_sp3.cpp - Sisporto fetal-monitor recordings: a 10240-byte header with the exam date
// and a table of 31 data blocks, the file ending with its last block.
#include "formats/file_sp3.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_digits.h"

// Two signatures that differ in their second byte lead to one check, which rejects implausible
// exam dates and then takes the furthest block end in the table as the file's length. The exam
// date and time also become the file's time.
static const unsigned char sp3_header_v1[8] = {0x03, 0x01, 0, 0, 0, 0, 0, 0};
static const unsigned char sp3_header_v2[8] = {0x03, 0x02, 0, 0, 0, 0, 0, 0};

enum : unsigned int {
    SP3_HEADER_SIZE = 10240,
    SP3_BLOCKS_AT = 700,
    SP3_BLOCK_ENTRY = 20,
    SP3_BLOCKS = 31,
};

void register_header_check_sp3(file_stat_t *file_stat) {
    register_header_check(0, sp3_header_v1, sizeof(sp3_header_v1), &header_check_sp3, file_stat);
    register_header_check(0, sp3_header_v2, sizeof(sp3_header_v2), &header_check_sp3, file_stat);
}

int header_check_sp3(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The table ends at 700 + 31 * 20 = 1320, so this one test covers each header read below.
    if (buffer_size < SP3_BLOCKS_AT + SP3_BLOCKS * SP3_BLOCK_ENTRY)
        return 0;
    const unsigned int year = fb_le16(buffer, 8);
    const unsigned int month = buffer[10];
    const unsigned int day = buffer[11];
    if (year < 1961 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    // Starting from the header size means a table of empty entries still gives 10240 bytes.
    uint64_t size = SP3_HEADER_SIZE;
    for (unsigned int k = 0; k < SP3_BLOCKS; k++) {
        const unsigned int entry = SP3_BLOCKS_AT + k * SP3_BLOCK_ENTRY;
        const uint64_t position = fb_le32(buffer, entry);
        const uint64_t length = fb_le32(buffer, entry + 4);
        // Skipping entries with both fields zero also keeps the subtraction below from wrapping
        // under zero.
        if (position == 0 && length == 0)
            continue;
        // Blocks may be listed in any order, since the largest end wins: position 10241 with
        // length 100 gives 10340.
        if (position + length - 1 > size)
            size = position + length - 1;
    }
    file_accept_size(file_recovery_new, file_hint_sp3.extension, size);
    file_recovery_new->min_filesize = SP3_HEADER_SIZE;
    file_recovery_new->time = fd_local_time(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                                            buffer[12], buffer[13], buffer[14]);
    return 1;
}
