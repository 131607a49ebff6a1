// file_mk5.cpp - Custom CAD-CAM drawings: 36 FF FF FF, and 00 40 1C 46 at 28.
#include "formats/file_mk5.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a drawing when two fixed marks agree, the registered one at 0 and a second at 28. The
// size test runs first, so that the comparison of bytes 28 to 31 stays inside the buffer. No
// length is set here.
static const unsigned char mk5_header[4] = {0x36, 0xFF, 0xFF, 0xFF};

int header_check_mk5(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *, file_recovery_t *file_recovery_new) {
    static const unsigned char mk5_mark[4] = {0x00, 0x40, 0x1C, 0x46};
    if (buffer_size < 32 || std::memcmp(buffer + 28, mk5_mark, sizeof(mk5_mark)) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_mk5.extension);
}

void register_header_check_mk5(file_stat_t *file_stat) {
    register_header_check(0, mk5_header, sizeof(mk5_header), &header_check_mk5, file_stat);
}
