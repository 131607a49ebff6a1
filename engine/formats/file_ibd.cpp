// file_ibd.cpp - InnoDB tablespaces (big-endian): the page type at 24 and the tablespace
// flags at 54 of page 0, and the "infimum" and "supremum" records of page 3 (pages are
// 16384 bytes).
#include "formats/file_ibd.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char ibd_header[] = "infimum";

void register_header_check_ibd(file_stat_t *file_stat) {
    register_header_check(49251, ibd_header, 7, &header_check_ibd, file_stat);
}

int header_check_ibd(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 58)
        return 0;
    const uint16_t type = fb_be16(buffer, 24);
    const uint32_t flags = fb_be32(buffer, 54);
    if (type == 0) {
        if (flags == 0)
            return 0;
    } else if (type == 8) {
        if (flags != 0 && (flags & 0x20) == 0)
            return 0;
    } else {
        return 0;
    }
    if (buffer_size > 49271 && memcmp(buffer + 49264, "supremum", 8) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_ibd.extension);
    file_recovery_new->min_filesize = 49272;
    return 1;
}
