// file_dump.cpp - dump/restore archives (old and new magic), with the dump's date.
#include "formats/file_dump.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Finds archives by a magic number 24 bytes into the header, stored in little-endian order: 6B EA
// 00 00 is 60011 and 6C EA 00 00 is 60012. Both lead to one check.
static const unsigned char dump_old_magic[] = {0x6B, 0xEA, 0x00, 0x00};
static const unsigned char dump_new_magic[] = {0x6C, 0xEA, 0x00, 0x00};

static int header_check_dump(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Eight bytes cover this field and the date after it.
    if (buffer_size < 8 || fb_le32(buffer, 0) != 1)
        return 0;
    file_accept(file_recovery_new, file_hint_dump.extension);
    // Signed 32-bit date: FF FF FF FF gives -1, not 4294967295.
    file_recovery_new->time = static_cast<int32_t>(fb_le32(buffer, 4));
    return 1;
}

void register_header_check_dump(file_stat_t *file_stat) {
    register_header_check(24, dump_old_magic, sizeof(dump_old_magic), &header_check_dump, file_stat);
    register_header_check(24, dump_new_magic, sizeof(dump_new_magic), &header_check_dump, file_stat);
}
