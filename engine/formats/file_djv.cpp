// file_djv.cpp - DjVu documents: "AT&TFORM" and the big-endian length of the FORM chunk.
#include "formats/file_djv.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char header_djv[8] = {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M'};

static int header_check_djv(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12)
        return 0;
    const uint32_t length = fb_be32(buffer, 8);
    // The whole file stays within the format's 200 MiB.
    if (length == 0 || length > 209715188u)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_djv.extension, static_cast<uint64_t>(length) + 12);
}

void register_header_check_djv(file_stat_t *file_stat) {
    register_header_check(0, header_djv, sizeof(header_djv), &header_check_djv, file_stat);
}
