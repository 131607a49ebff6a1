// file_cwk.cpp - AppleWorks documents: "BOBO" at 4; the file ends 4 bytes after its last
// F0 F1 F2 F3.
#include "formats/file_cwk.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"

// Accepts a document when the fixed fields behind its four-letter tag agree, and leaves its end to
// a footer search. The header check installs file_check_cwk on the new record, which trims the
// carved data later.
static const char header_cwk[4] = {'B', 'O', 'B', 'O'};

static void file_check_cwk(file_recovery_t *file_recovery) {
    static const unsigned char footer[4] = {0xF0, 0xF1, 0xF2, 0xF3};
    file_search_footer(file_recovery, footer, sizeof(footer), 4);
}

static int header_check_cwk(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Bytes 12 to 19 must be zero; the little-endian 0x0100 means 00 at 20 and 01 at 21.
    if (buffer_size < 22 || fb_le32(buffer, 12) != 0 || fb_le32(buffer, 16) != 0 || fb_le16(buffer, 20) != 0x0100)
        return 0;
    file_accept(file_recovery_new, file_hint_cwk.extension);
    file_recovery_new->file_check = &file_check_cwk;
    return 1;
}

void register_header_check_cwk(file_stat_t *file_stat) {
    register_header_check(4, header_cwk, sizeof(header_cwk), &header_check_cwk, file_stat);
}
