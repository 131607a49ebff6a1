// file_axp.cpp - Pinnacle Studio projects: UTF-16LE XML whose VFNGDocument element is the
// whole file; the file ends after its closing tag and line end.
#include "formats/file_axp.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// "<?xml version="1.0" encoding="UTF-16"?>" CR LF "<VFNGDocument>" in UTF-16LE, after the
// byte order mark.
static const unsigned char header_axp[112] = {
    0xFF, 0xFE, '<', 0, '?', 0, 'x', 0, 'm', 0, 'l', 0, ' ', 0, 'v', 0, 'e', 0, 'r', 0, 's', 0, 'i', 0,
    'o', 0, 'n', 0, '=', 0, '"', 0, '1', 0, '.', 0, '0', 0, '"', 0, ' ', 0, 'e', 0, 'n', 0, 'c', 0,
    'o', 0, 'd', 0, 'i', 0, 'n', 0, 'g', 0, '=', 0, '"', 0, 'U', 0, 'T', 0, 'F', 0, '-', 0, '1', 0,
    '6', 0, '"', 0, '?', 0, '>', 0, '\r', 0, '\n', 0, '<', 0, 'V', 0, 'F', 0, 'N', 0, 'G', 0, 'D', 0,
    'o', 0, 'c', 0, 'u', 0, 'm', 0, 'e', 0, 'n', 0, 't', 0, '>', 0};
// "</VFNGDocument>" CR LF in UTF-16LE.
static const unsigned char footer_axp[34] = {'<', 0, '/', 0, 'V', 0, 'F', 0, 'N', 0, 'G', 0, 'D', 0,
                                             'o', 0, 'c', 0, 'u', 0, 'm', 0, 'e', 0, 'n', 0, 't', 0,
                                             '>', 0, '\r', 0, '\n', 0};

// Looks for the closing tag as data arrives. The second half of the buffer is the new block, whose
// first byte lies at file_size in the file; the first half holds the data before it.
static data_check_t data_check_axp(const unsigned char *buffer, const unsigned int buffer_size,
                                   file_recovery_t *file_recovery) {
    const unsigned int half = buffer_size / 2;
    if (half >= sizeof(footer_axp)) {
        // Starts one footer length before the new block, so a closing tag split between two blocks
        // is still found.
        for (unsigned int i = half - sizeof(footer_axp); i + sizeof(footer_axp) <= buffer_size; i++) {
            if (buffer[i] == '<' && memcmp(buffer + i, footer_axp, sizeof(footer_axp)) == 0) {
                // Turns a buffer position into a file position. With file_size 4096, half 4096 and
                // a match at 5000, the file ends at 4096 + 5034 - 4096 = 5034. The sum never drops
                // below file_size, as i + 34 is at least half.
                file_recovery->calculated_file_size = file_recovery->file_size + (i + sizeof(footer_axp)) - half;
                return DC_STOP;
            }
        }
    }
    // No closing tag yet, so the size takes in the whole new block.
    file_recovery->calculated_file_size = file_recovery->file_size + half;
    return DC_CONTINUE;
}

// Needs no look at the buffer: the 112-byte signature already spans the XML declaration and the
// opening root tag.
static int header_check_axp(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                            file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_axp.extension);
    file_recovery_new->data_check = &data_check_axp;
    file_recovery_new->file_check = &file_check_size;
    return 1;
}

void register_header_check_axp(file_stat_t *file_stat) {
    register_header_check(0, header_axp, sizeof(header_axp), &header_check_axp, file_stat);
}
