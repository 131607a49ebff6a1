// file_ra.cpp - RealAudio files: ".ra" and FD, a 16-bit version, then the sizes of the
// header and of the data, placed by version (big-endian).
#include "formats/file_ra.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Accepts versions 3 and 4 and computes the whole size from two header fields, whose places depend
// on the version; other versions are refused.
static const unsigned char ra_header[4] = {'.', 'r', 'a', 0xFD};

int header_check_ra(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    // 22 bytes cover the furthest field, the four bytes at 18. The version's high byte must be 0,
    // so the low byte alone decides below.
    if (buffer_size < 22 || buffer[4] != 0)
        return 0;
    // The header size at 6 does not count the 8 bytes up to its own end: header 100 and data 5000
    // give 5108.
    if (buffer[5] == 3)
        return file_accept_size(file_recovery_new, file_hint_ra.extension,
                                static_cast<uint64_t>(fb_be32(buffer, 18)) + fb_be16(buffer, 6) + 8);
    if (buffer[5] == 4 && std::memcmp(buffer + 8, ".ra4", 4) == 0)
        return file_accept_size(file_recovery_new, file_hint_ra.extension,
                                static_cast<uint64_t>(fb_be32(buffer, 12)) + fb_be16(buffer, 18) + 40);
    return 0;
}

void register_header_check_ra(file_stat_t *file_stat) {
    register_header_check(0, ra_header, sizeof(ra_header), &header_check_ra, file_stat);
}
