// file_kdb.cpp - KeePass 1 databases, told by their signature.  Only the container is
// recognised; nothing in it is decoded.
#include "formats/file_kdb.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char kdb_header[8] = {0x03, 0xD9, 0xA2, 0x9A, 0x65, 0xFB, 0x4B, 0xB5};

void register_header_check_kdb(file_stat_t *file_stat) {
    register_header_check(0, kdb_header, sizeof(kdb_header), &header_check_kdb, file_stat);
}

int header_check_kdb(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                    file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_kdb.extension);
    file_recovery_new->min_filesize = 124;
    return 1;
}
