// file_ldf.cpp - SQL Server transaction logs: the signature and the fixed header fields
// from 8 to 27.
#include "formats/file_ldf.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Recognises transaction logs in two stages: the four signature bytes select a candidate, then
// header_check_ldf compares twenty fixed bytes further on.
static const unsigned char ldf_header[4] = {0x01, 0x0F, 0x00, 0x00};

void register_header_check_ldf(file_stat_t *file_stat) {
    register_header_check(0, ldf_header, sizeof(ldf_header), &header_check_ldf, file_stat);
}

int header_check_ldf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    static const unsigned char fields[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x63, 0, 0, 0};
    // 28 is 8 + 20, so the length test has to come first to keep memcmp inside the buffer. The
    // 0x02 is expected at offset 22, the 0x63 at 24.
    if (buffer_size < 28 || memcmp(buffer + 8, fields, sizeof(fields)) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_ldf.extension);
}
