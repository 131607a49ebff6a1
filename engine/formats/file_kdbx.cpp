// file_kdbx.cpp - KeePass 2 databases, told by their signature.  Only the container is
// recognised; nothing in it is decoded.
#include "formats/file_kdbx.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char kdbx_header[8] = {0x03, 0xD9, 0xA2, 0x9A, 0x67, 0xFB, 0x4B, 0xB5};

void register_header_check_kdbx(file_stat_t *file_stat) {
    register_header_check(0, kdbx_header, sizeof(kdbx_header), &header_check_kdbx, file_stat);
}

int header_check_kdbx(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                    file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_kdbx.extension);
    file_recovery_new->min_filesize = 124;
    return 1;
}
