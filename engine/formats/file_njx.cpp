// file_njx.cpp - NJStar documents: 04 "Nj" 0F, then "NJStar" at 6; ended after the last
// "NJ*" 04.
#include "formats/file_njx.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// The start of a document is told by two marks in its header, and its end is looked for only in
// the file check, by searching for the closing marker.
static const unsigned char njx_header[4] = {0x04, 'N', 'j', 0x0F};

int header_check_njx(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int, const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // Bytes 4 and 5 lie between the two marks and are not tested; the name fills 6 to 11, hence
    // the 12 bytes.
    if (buffer_size < 12 || std::memcmp(buffer + 6, "NJStar", 6) != 0)
        return 0;
    file_accept(file_recovery_new, file_hint_njx.extension);
    file_recovery_new->file_check = &file_check_njx;
    return 1;
}

void file_check_njx(file_recovery_t *file_recovery) {
    // An array and not a string, so that sizeof gives 4 with no terminating zero.
    static const unsigned char njx_footer[4] = {'N', 'J', '*', 0x04};
    file_search_footer(file_recovery, njx_footer, sizeof(njx_footer), 0);
}

void register_header_check_njx(file_stat_t *file_stat) {
    register_header_check(0, njx_header, sizeof(njx_header), &header_check_njx, file_stat);
}
