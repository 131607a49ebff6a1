// file_berkeley.cpp - Berkeley DB hash and B-tree files (little-endian): the magic and
// version at 12.
#include "formats/file_berkeley.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char berkeley_headers[4][8] = {
    {0x61, 0x15, 0x06, 0x00, 0x08, 0x00, 0x00, 0x00}, // hash, version 8
    {0x61, 0x15, 0x06, 0x00, 0x09, 0x00, 0x00, 0x00}, // hash, version 9
    {0x62, 0x31, 0x05, 0x00, 0x08, 0x00, 0x00, 0x00}, // B-tree, version 8
    {0x62, 0x31, 0x05, 0x00, 0x09, 0x00, 0x00, 0x00}, // B-tree, version 9
};

static int header_check_berkeley(const unsigned char *, const unsigned int, const unsigned int,
                                 const file_recovery_t *, file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_berkeley.extension);
    file_recovery_new->min_filesize = 20;
    return 1;
}

void register_header_check_berkeley(file_stat_t *file_stat) {
    for (const unsigned char *header : berkeley_headers)
        register_header_check(12, header, 8, &header_check_berkeley, file_stat);
}
