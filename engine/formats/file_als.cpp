// file_als.cpp - Ableton Live sets: AB 1E 56 78 03, "LiveDocument" at 12, and a fixed run of
// closing bytes 7 bytes before the end.
#include "formats/file_als.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a file by its first five bytes and a length-prefixed name at 11, then leaves its end to
// a footer search run as the file check.
static const unsigned char header_als[5] = {0xAB, 0x1E, 0x56, 0x78, 0x03};

static void file_check_als(file_recovery_t *file_recovery) {
    static const unsigned char footer[22] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
                                             0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x01};
    // The 7 counts the bytes that follow the footer and still belong to the file.
    file_search_footer(file_recovery, footer, sizeof(footer), 7);
}

static int header_check_als(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // 0x0C is 12, the length of the name after it; the 13 bytes compared end at 24, hence the
    // minimum buffer.
    if (buffer_size < 24 || memcmp(buffer + 11, "\x0C" "LiveDocument", 13) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_als.extension);
    file_recovery_new->file_check = &file_check_als;
    return 1;
}

void register_header_check_als(file_stat_t *file_stat) {
    register_header_check(0, header_als, sizeof(header_als), &header_check_als, file_stat);
}
