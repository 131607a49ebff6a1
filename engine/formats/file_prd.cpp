// file_prd.cpp - Paessler PRTG data: 01 and seven zero bytes, with DB E4 40 at 13 and at 21.
#include "formats/file_prd.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Recognises PRTG data in two steps: the weak eight-byte signature selects candidates, then the
// header check wants the same three-byte mark at two places before it accepts.
static const unsigned char prd_header[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

int header_check_prd(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *, file_recovery_t *file_recovery_new) {
    static const unsigned char prd_mark[3] = {0xDB, 0xE4, 0x40};
    // The second mark takes bytes 21 to 23, hence the minimum of 24.
    if (buffer_size < 24 || std::memcmp(buffer + 13, prd_mark, 3) != 0 || std::memcmp(buffer + 21, prd_mark, 3) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_prd.extension);
}

void register_header_check_prd(file_stat_t *file_stat) {
    register_header_check(0, prd_header, sizeof(prd_header), &header_check_prd, file_stat);
}
