// file_mb.cpp - Maya scenes: an IFF "FOR4" group whose type is "Maya" or "MAYA" (binary
// scenes, sized by the group's big-endian length) or "MPLE" (packed scenes, "mp").
#include "formats/file_mb.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// magic (4 chars), size (BE 32-bit), magic2 (8 chars)
static const unsigned int MAYA_HEADER_SIZE = 16;

static const char mb_header_mixed[] = "MayaFOR4";
static const char mb_header_upper[] = "MAYAFOR4";
static const char mp_header[] = "MPLEFOR4";

int header_check_mb(const unsigned char *buffer, const unsigned int, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The signature at 8 lies inside the bytes given, so the whole header does too.
    if (std::memcmp(buffer, "FOR4", 4) != 0)
        return 0;
    const uint32_t size = fb_be32(buffer, 4);
    if (size <= 7)
        return 0;
    file_accept_size(file_recovery_new, file_hint_mb.extension, uint64_t{size} + 8);
    file_recovery_new->min_filesize = MAYA_HEADER_SIZE;
    return 1;
}

int header_check_mp(const unsigned char *buffer, const unsigned int, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (std::memcmp(buffer, "FOR4", 4) != 0)
        return 0;
    file_accept(file_recovery_new, "mp");
    file_recovery_new->min_filesize = MAYA_HEADER_SIZE;
    return 1;
}

void register_header_check_mb(file_stat_t *file_stat) {
    register_header_check(8, mb_header_mixed, 8, &header_check_mb, file_stat);
    register_header_check(8, mb_header_upper, 8, &header_check_mb, file_stat);
    register_header_check(8, mp_header, 8, &header_check_mp, file_stat);
}
