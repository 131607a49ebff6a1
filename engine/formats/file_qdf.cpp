// file_qdf.cpp - personal finance data files.  Their backups are compound documents named
// ".qdf-backup" that hold a data file: a data file met inside one starts a new file only
// when the backup carved so far does not stand on its own.
#include "formats/file_qdf.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char qdf_signature[6] = {0xAC, 0x9E, 0xBD, 0x8F, 0x00, 0x00};

void register_header_check_qdf(file_stat_t *file_stat) {
    register_header_check(0, qdf_signature, sizeof(qdf_signature), header_check_qdf, file_stat);
}

int header_check_qdf(const unsigned char *, const unsigned int, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_doc &&
        std::strstr(file_recovery->filename, ".qdf-backup") != nullptr &&
        header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_qdf.extension);
}
