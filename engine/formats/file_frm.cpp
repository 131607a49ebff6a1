// file_frm.cpp - Pro/ENGINEER drawing forms: text from "#UGC:2 DWGFORM" to "#END_OF_UGC"
// and the byte after it.
#include "formats/file_frm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

namespace {

// Carves text forms from a signature at offset 0 to a footer. The registered header check tests
// the bytes after the signature and installs file_check_frm, which later looks for the footer.
const char frm_header[] = "#UGC:2 DWGFORM";
const char frm_footer[] = "#END_OF_UGC";

} // namespace

void register_header_check_frm(file_stat_t *file_stat) {
    register_header_check(0, frm_header, sizeof(frm_header) - 1, &header_check_frm, file_stat);
}

int header_check_frm(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 18)
        return 0;
    // The signature fills bytes 0 to 13, so these are the four bytes after it; a line break or
    // other control byte there rejects the candidate.
    for (unsigned int i = 14; i < 18; i++)
        if (buffer[i] < 0x20 || buffer[i] > 0x7E)
            return 0;
    file_accept(file_recovery_new, file_hint_frm.extension);
    file_recovery_new->file_check = &file_check_frm;
    return 1;
}

void file_check_frm(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, frm_footer, sizeof(frm_footer) - 1, 1);
}
