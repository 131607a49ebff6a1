// file_dex.cpp - Dalvik executables: "dex" 0A, three version digits and a zero, the file's
// size at 32 and the header's size at 36.
#include "formats/file_dex.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "formats/file_digits.h"

static const char header_dex[4] = {'d', 'e', 'x', 0x0A};

static int header_check_dex(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 40 || !fd_all_digits(buffer, 4, 6) || buffer[7] != 0)
        return 0;
    const uint32_t size = fb_le32(buffer, 32);
    const uint32_t header_size = fb_le32(buffer, 36);
    if (header_size <= 39 || header_size >= size)
        return 0;
    return file_accept_size(file_recovery_new, file_hint_dex.extension, size);
}

void register_header_check_dex(file_stat_t *file_stat) {
    register_header_check(0, header_dex, sizeof(header_dex), &header_check_dex, file_stat);
}
