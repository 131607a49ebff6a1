// file_raf.cpp - Fujifilm raw pictures: a 108-byte big-endian header whose offsets and
// sizes of the JPEG preview, the CFA header and the CFA data give the file's end.
#include "formats/file_raf.h"

#include <cstring>

#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char raf_header[] = "FUJIFILMCCD-RAW ";

#define RAF_HEADER_SIZE 108

int header_check_raf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)safe_header_only;
    (void)file_recovery;
    if (buffer_size < RAF_HEADER_SIZE)
        return 0;
    uint64_t size = 0;
    // Offset and size pairs: JPEG preview, CFA header, CFA data.
    static const unsigned int pairs[3] = {84, 92, 100};
    for (const unsigned int at : pairs) {
        const uint32_t offset = fb_be32(buffer, at);
        if (offset != 0 && offset < RAF_HEADER_SIZE)
            return 0;
        const uint64_t end = static_cast<uint64_t>(offset) + fb_be32(buffer, at + 4);
        if (end > size)
            size = end;
    }
    if (size < RAF_HEADER_SIZE)
        return 0;
    if (memcmp(buffer + 60, "01", 2) == 0)
        return file_accept_size(file_recovery_new, "raf", size);
    file_accept(file_recovery_new, "raf");
    file_recovery_new->calculated_file_size = size;
    file_recovery_new->file_check = &file_check_size_min;
    return 1;
}

void register_header_check_raf(file_stat_t *file_stat) {
    register_header_check(0, raf_header, 16, &header_check_raf, file_stat);
}
