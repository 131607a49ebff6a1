// file_rm.cpp - RealMedia files (big-endian): the ".RMF" chunk of 18 bytes, whose header
// count at 14 counts at least the properties, a stream and the data.
#include "formats/file_rm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char rm_header[9] = {'.', 'R', 'M', 'F', 0x00, 0x00, 0x00, 0x12, 0x00};

void register_header_check_rm(file_stat_t *file_stat) {
    register_header_check(0, rm_header, sizeof(rm_header), &header_check_rm, file_stat);
}

int header_check_rm(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 18 || fb_be32(buffer, 14) < 3)
        return 0;
    return file_accept(file_recovery_new, file_hint_rm.extension);
}
