// file_aif.cpp - "FORM" chunks of AIFF/AIFC sound ("aif") and of ILBM pictures ("iff"):
// the chunk's big-endian length at 4 plus its 8-byte header is the file.
#include "formats/file_aif.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char header_form[4] = {'F', 'O', 'R', 'M'};

static int header_check_aif(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 16)
        return 0;
    const uint32_t length = fb_be32(buffer, 4);
    if (length < 4)
        return 0;
    const char *extension;
    if (memcmp(buffer + 8, "AIFF", 4) == 0 || memcmp(buffer + 8, "AIFC", 4) == 0)
        extension = file_hint_aif.extension;
    else if (memcmp(buffer + 8, "ILBMBMHD", 8) == 0)
        extension = "iff";
    else
        return 0;
    return file_accept_size(file_recovery_new, extension, static_cast<uint64_t>(length) + 8);
}

void register_header_check_aif(file_stat_t *file_stat) {
    register_header_check(0, header_form, sizeof(header_form), &header_check_aif, file_stat);
}
