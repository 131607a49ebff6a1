// file_it.cpp - Impulse Tracker modules: "IMPM", the song name, counts and flags, and a
// reserved 32-bit field at 58 that is always zero.
#include "formats/file_it.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

static const char it_header[] = "IMPM";

void register_header_check_it(file_stat_t *file_stat) {
    register_header_check(0, it_header, 4, &header_check_it, file_stat);
}

int header_check_it(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 62 || fb_le32(buffer, 58) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_it.extension);
}
