// file_dbf.cpp - dBase III tables: a one-byte signature, so the date and the reserved zeros
// of the header decide.
#include "formats/file_dbf.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a table when a plausible date and runs of zeros back up the single signature byte; no
// size is set.
static const unsigned char dbf_header[] = {0x03};

void register_header_check_dbf(file_stat_t *file_stat) {
    register_header_check(0, dbf_header, sizeof(dbf_header), &header_check_dbf, file_stat);
}

int header_check_dbf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 32)
        return 0;
    const unsigned char year = buffer[1], month = buffer[2], day = buffer[3];
    // Years count from 1900, so 81 to 119 means 1981 to 2019; values below 20 pass too.
    if (month < 1 || month > 12 || day < 1 || day > 31 || !((year >= 81 && year <= 119) || year < 20))
        return 0;
    if (buffer[30] != 0 || buffer[31] != 0)
        return 0;
    // Bytes 28 and 29 are left out of the zero tests.
    for (unsigned int i = 12; i <= 27; i++)
        if (buffer[i] != 0)
            return 0;
    return file_accept(file_recovery_new, file_hint_dbf.extension);
}
