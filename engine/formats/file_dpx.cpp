// file_dpx.cpp - DPX pictures in either byte order ("SDPX" or "XPDS"): version "V1.0" at 8,
// the file's size at 16 and the creation time as text at 136.
#include "formats/file_dpx.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_digits.h"

static const char header_dpx_be[4] = {'S', 'D', 'P', 'X'};
static const char header_dpx_le[4] = {'X', 'P', 'D', 'S'};

static int header_check_dpx(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 155 || memcmp(buffer + 8, "V1.0", 4) != 0 || fb_le32(buffer, 12) != 0)
        return 0;
    // Read big-endian whatever the file's byte order.
    const uint32_t size = fb_be32(buffer, 16);
    if (size < 19)
        return 0;
    file_accept_size(file_recovery_new, file_hint_dpx.extension, size);
    file_recovery_new->time = fd_local_time(fd_number(buffer, 136, 4), fd_number(buffer, 141, 2),
                                            fd_number(buffer, 144, 2), fd_number(buffer, 147, 2),
                                            fd_number(buffer, 150, 2), fd_number(buffer, 153, 2));
    return 1;
}

void register_header_check_dpx(file_stat_t *file_stat) {
    register_header_check(0, header_dpx_be, sizeof(header_dpx_be), &header_check_dpx, file_stat);
    register_header_check(0, header_dpx_le, sizeof(header_dpx_le), &header_check_dpx, file_stat);
}
