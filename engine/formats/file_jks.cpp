// file_jks.cpp - Java key stores (big-endian magic, version 2 and the entry count).  Only
// the container is recognised; its entries are never decoded.
#include "formats/file_jks.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const unsigned char jks_header[8] = {0xFE, 0xED, 0xFE, 0xED, 0x00, 0x00, 0x00, 0x02};

void register_header_check_jks(file_stat_t *file_stat) {
    register_header_check(0, jks_header, sizeof(jks_header), &header_check_jks, file_stat);
}

int header_check_jks(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12 || fb_be32(buffer, 8) == 0)
        return 0;
    file_accept(file_recovery_new, file_hint_jks.extension);
    file_recovery_new->min_filesize = 26;
    return 1;
}
