// file_7z.cpp - 7-Zip archives: the 32-byte start header gives the offset and the size of
// the next header, which ends the archive.
#include "formats/file_7z.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char header_7z[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

static int header_check_7z(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                           const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 32 || buffer[6] != 0)
        return 0;
    const uint64_t next_header_offset = fb_le64(buffer, 12);
    const uint64_t next_header_size = fb_le64(buffer, 20);
    if (next_header_size == 0)
        return 0;
    // An end past 2^64 is no archive.
    uint64_t size;
    if (__builtin_add_overflow(next_header_offset, next_header_size, &size) ||
        __builtin_add_overflow(size, 32, &size))
        return 0;
    file_accept_size(file_recovery_new, file_hint_7z.extension, size);
    file_recovery_new->min_filesize = 31;
    return 1;
}

void register_header_check_7z(file_stat_t *file_stat) {
    register_header_check(0, header_7z, sizeof(header_7z), &header_check_7z, file_stat);
}
