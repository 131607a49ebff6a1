// file_fds.cpp - Famicom disk images with a header: "FDS", 1A and the number of sides, each
// 65500 bytes after the 16-byte header.
#include "formats/file_fds.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char fds_header[4] = {'F', 'D', 'S', 0x1A};

void register_header_check_fds(file_stat_t *file_stat) {
    register_header_check(0, fds_header, sizeof(fds_header), &header_check_fds, file_stat);
}

int header_check_fds(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 5)
        return 0;
    file_accept_size(file_recovery_new, file_hint_fds.extension, static_cast<uint64_t>(buffer[4]) * 65500 + 16);
    file_recovery_new->min_filesize = 16;
    return 1;
}
