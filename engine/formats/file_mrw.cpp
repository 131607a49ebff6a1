// file_mrw.cpp - Minolta raw pictures: the data offset at 4, then the picture's rows,
// columns and bits per value in the PRD block.
#include "formats/file_mrw.h"

#include <cstring>

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char mrw_header[4] = {0x00, 'M', 'R', 'M'};

int header_check_mrw(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < 33 || memcmp(buffer + 8, "\0PRD", 4) != 0)
        return 0;
    const uint64_t bits = static_cast<uint64_t>(fb_be16(buffer, 24)) * fb_be16(buffer, 26) * buffer[32];
    return file_accept_size(file_recovery_new, "mrw", static_cast<uint64_t>(fb_be32(buffer, 4)) + 8 + (bits + 7) / 8);
}

void register_header_check_mrw(file_stat_t *file_stat) {
    register_header_check(0, mrw_header, sizeof(mrw_header), &header_check_mrw, file_stat);
}
