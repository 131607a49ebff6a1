// file_vmg.cpp - Nokia text messages: a UTF-16LE vMessage ("BEGIN:VMSG", "VERSION:1")
// that ends after its "END:VMSG" line.
#include "formats/file_vmg.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Matches the first two lines as 20 two-byte characters, with no byte-order mark before them, and
// accepts without reading further. The end is found later by a search for the closing line.
static const unsigned char vmg_header[40] = {'B', 0, 'E', 0, 'G', 0, 'I', 0, 'N',  0, ':', 0, 'V', 0,
                                             'M', 0, 'S', 0, 'G', 0, 0x0A, 0, 'V', 0, 'E', 0, 'R', 0,
                                             'S', 0, 'I', 0, 'O', 0, 'N', 0, ':',  0, '1', 0};

void register_header_check_vmg(file_stat_t *file_stat) {
    register_header_check(0, vmg_header, sizeof(vmg_header), &header_check_vmg, file_stat);
}

int header_check_vmg(const unsigned char *, const unsigned int, const unsigned int, const file_recovery_t *,
                     file_recovery_t *file_recovery_new) {
    file_accept(file_recovery_new, file_hint_vmg.extension);
    file_recovery_new->file_check = &file_check_vmg;
    return 1;
}

void file_check_vmg(file_recovery_t *file_recovery) {
    // The leading zero is the high byte of the character before the line break, so the match
    // starts mid-character. The last zero completes the final line break, so the file ends on a
    // whole character.
    static const unsigned char vmg_footer[21] = {0x00, 0x0A, 0, 'E', 0, 'N', 0, 'D', 0, ':', 0,
                                                 'V',  0,    'M', 0, 'S', 0, 'G', 0, 0x0A, 0};
    file_search_footer(file_recovery, vmg_footer, sizeof(vmg_footer), 0);
}
