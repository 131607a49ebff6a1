// file_bz2.cpp - bzip2 streams: "BZh", the block size digit and the first block's magic.
#include "formats/file_bz2.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char bz2_header[] = "BZh";

void register_header_check_bz2(file_stat_t *file_stat) {
    register_header_check(0, bz2_header, 3, &header_check_bz2, file_stat);
}

int header_check_bz2(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 10 || buffer[3] < '0' || memcmp(buffer + 4, "1AY&SY", 6) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_bz2.extension);
}
