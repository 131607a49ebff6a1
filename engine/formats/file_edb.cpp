// file_edb.cpp - Exchange databases: the header page's signature.  A database carries a
// shadow copy of its header in its second page, which must not start a new file.
#include "formats/file_edb.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char edb_header[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x20, 0x06, 0x00, 0x00};

void register_header_check_edb(file_stat_t *file_stat) {
    register_header_check(4, edb_header, sizeof(edb_header), &header_check_edb, file_stat);
}

int header_check_edb(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_edb &&
        file_recovery->file_size == 4096)
        return 0;
    return file_accept(file_recovery_new, file_hint_edb.extension);
}
