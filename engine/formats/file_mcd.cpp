// file_mcd.cpp - VectorWorks drawings: "VectorWorks" at 14 behind two zero bytes.
#include "formats/file_mcd.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char mcd_header[] = "VectorWorks";

int header_check_mcd(const unsigned char *buffer, const unsigned int, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The signature at 14 lies inside the bytes given, so bytes 0 and 1 do too.
    if (buffer[0] != 0 || buffer[1] != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_mcd.extension);
}

void register_header_check_mcd(file_stat_t *file_stat) {
    register_header_check(14, mcd_header, sizeof(mcd_header) - 1, &header_check_mcd, file_stat);
}
