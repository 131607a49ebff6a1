// file_fs.cpp - Zope FileStorage databases: "FS21", then transactions (big-endian), each
// id (64 bits), length (64 bits, without the 8-byte copy of it that closes the
// transaction), status (' ', 'c', 'p' or 'u') and three 16-bit lengths.  The file ends
// before the first transaction that is not one.
#include "formats/file_fs.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char fs_header[] = "FS21";

void register_header_check_fs(file_stat_t *file_stat) {
    register_header_check(0, fs_header, 4, &header_check_fs, file_stat);
}

static bool fs_transaction(const unsigned char *t) {
    const unsigned char status = t[16];
    return fb_be64(t, 8) >= 15 && (status == ' ' || status == 'c' || status == 'p' || status == 'u');
}

int header_check_fs(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 21 || !fs_transaction(buffer + 4))
        return 0;
    file_accept(file_recovery_new, file_hint_fs.extension);
    if (file_recovery_new->blocksize > 16) {
        file_recovery_new->data_check = &data_check_fs;
        file_recovery_new->file_check = &file_check_size;
        file_recovery_new->calculated_file_size = 4;
    }
    return 1;
}

data_check_t data_check_fs(const unsigned char *buffer, const unsigned int buffer_size,
                           file_recovery_t *file_recovery) {
    const uint64_t half = buffer_size / 2;
    while (file_recovery->calculated_file_size + half >= file_recovery->file_size &&
           file_recovery->calculated_file_size + 17 < file_recovery->file_size + half) {
        const uint64_t p = file_recovery->calculated_file_size;
        const unsigned char *t = buffer + (p + half - file_recovery->file_size);
        if (!fs_transaction(t))
            return DC_STOP;
        // A length that would carry the walk back or past 2^63 ends the file here too.
        const uint64_t length = fb_be64(t, 8);
        const uint64_t next = length < FB_OFFSET_LIMIT ? fb_next(p, length + 8) : 0;
        if (next == 0)
            return DC_STOP;
        file_recovery->calculated_file_size = next;
    }
    return DC_CONTINUE;
}
