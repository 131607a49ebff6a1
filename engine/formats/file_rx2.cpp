// file_rx2.cpp - RX 2 audio repair projects (big-endian): a "CAT " chunk of form "REX2"
// whose first chunk is "HEAD"; the chunk's size at 4 gives the file's length.
#include "formats/file_rx2.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char rx2_header[] = "CAT ";

void register_header_check_rx2(file_stat_t *file_stat) {
    register_header_check(0, rx2_header, 4, &header_check_rx2, file_stat);
}

int header_check_rx2(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16 || memcmp(buffer + 8, "REX2", 4) != 0 || memcmp(buffer + 12, "HEAD", 4) != 0)
        return 0;
    const uint64_t size = fb_be32(buffer, 4);
    if (size < 4)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_rx2.extension, size + 8);
}
