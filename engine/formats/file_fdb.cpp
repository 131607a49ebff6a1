// file_fdb.cpp - Dynamics NAV databases.  The signature repeats inside a database, so it
// starts no new file while one is in progress.
#include "formats/file_fdb.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char fdb_header[7] = {0x00, 0x00, 0x00, 0x5C, 0xA0, 0x83, 0x02};

void register_header_check_fdb(file_stat_t *file_stat) {
    register_header_check(5, fdb_header, sizeof(fdb_header), &header_check_fdb, file_stat);
}

int header_check_fdb(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_fdb)
        return 0;
    return file_accept(file_recovery_new, file_hint_fdb.extension);
}
