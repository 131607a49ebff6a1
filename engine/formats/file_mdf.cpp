// file_mdf.cpp - SQL Server master database files (their first page header).
#include "formats/file_mdf.h"

#include "carve/file_list.h"

// Recognises a database file by its first 28 bytes. The four signature bytes are a weak test
// alone, so header_check_mdf also wants zeros at 8 to 21 and fixed values at 22 to 27. The new
// record is touched only after every test has passed.
static const unsigned char mdf_header[4] = {0x01, 0x0F, 0x00, 0x00};

void register_header_check_mdf(file_stat_t *file_stat) {
    register_header_check(0, mdf_header, sizeof(mdf_header), header_check_mdf, file_stat);
}

int header_check_mdf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    if (buffer_size < 28)
        return 0;
    for (unsigned int i = 8; i <= 21; i++)
        if (buffer[i] != 0)
            return 0;
    if (buffer[22] != 1 || buffer[23] != 0 || buffer[24] != 0x63 || buffer[25] != 0 ||
        buffer[26] != 0 || buffer[27] != 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_mdf.extension;
    return 1;
}
