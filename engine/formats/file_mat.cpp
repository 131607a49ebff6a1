// file_mat.cpp - Matlab data files: "MATLAB " and, at 124, the version (0x0100) and the
// byte-order mark "IM" (little-endian) or "MI" (big-endian).
#include "formats/file_mat.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char mat_header[] = "MATLAB ";

int header_check_mat(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *, file_recovery_t *file_recovery_new) {
    static const unsigned char mat_le[4] = {0x00, 0x01, 'I', 'M'};
    static const unsigned char mat_be[4] = {0x01, 0x00, 'M', 'I'};
    if (buffer_size < 128)
        return 0;
    if (std::memcmp(buffer + 124, mat_le, 4) != 0 && std::memcmp(buffer + 124, mat_be, 4) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_mat.extension);
}

void register_header_check_mat(file_stat_t *file_stat) {
    register_header_check(0, mat_header, 7, &header_check_mat, file_stat);
}
