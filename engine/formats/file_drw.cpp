// file_drw.cpp - Pro/ENGINEER drawings: "#UGC:2 DRAWING" and printable text, up to
// "#END_OF_UGC" and one more byte.
#include "formats/file_drw.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_ugc.h"

// Recognises a drawing by its 14 opening bytes and a test of the text after them, then leaves
// finding the end to the shared file_check_ugc.
static const char header_drw[14] = {'#', 'U', 'G', 'C', ':', '2', ' ', 'D', 'R', 'A', 'W', 'I', 'N', 'G'};

static int header_check_drw(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The length test runs first, so 17 bytes are refused before ugc_printable gets the bound 18.
    if (buffer_size < 18 || !ugc_printable(buffer, 14, 18))
        return 0;
    file_accept(file_recovery_new, file_hint_drw.extension);
    file_recovery_new->file_check = &file_check_ugc;
    return 1;
}

void register_header_check_drw(file_stat_t *file_stat) {
    // sizeof gives 14 because the array is spelled out by character; a string literal would add a
    // terminating zero to the signature.
    register_header_check(0, header_drw, sizeof(header_drw), &header_check_drw, file_stat);
}
