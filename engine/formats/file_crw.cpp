// file_crw.cpp - Canon raw pictures (CIFF): the byte order ("II" or "MM"), the header
// length, "HEAPCCDR"; the file ends 12 bytes after its last 0A 30.
#include "formats/file_crw.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char header_crw_le[2] = {'I', 'I'};
static const char header_crw_be[2] = {'M', 'M'};

static void file_check_crw(file_recovery_t *file_recovery) {
    static const unsigned char footer[2] = {0x0A, 0x30};
    file_search_footer(file_recovery, footer, sizeof(footer), 12);
}

static int header_check_crw(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Two-letter signatures meet random data often: the first byte of the tag goes first.
    if (buffer_size < 14 || buffer[6] != 'H' || memcmp(buffer + 6, "HEAPCCDR", 8) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_crw.extension);
    file_recovery_new->file_check = &file_check_crw;
    return 1;
}

void register_header_check_crw(file_stat_t *file_stat) {
    register_header_check(0, header_crw_le, sizeof(header_crw_le), &header_check_crw, file_stat);
    register_header_check(0, header_crw_be, sizeof(header_crw_be), &header_check_crw, file_stat);
}
