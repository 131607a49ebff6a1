// file_asm.cpp - Pro/ENGINEER assemblies: "#UGC:2 ASSEMBLY " and printable text, up to
// "#END_OF_UGC" and one more byte.
#include "formats/file_asm.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_ugc.h"

// Accepts a file by its signature and the text right after it, and leaves finding the end to the
// file check shared through file_ugc.h.
static const char header_asm[16] = {'#', 'U', 'G', 'C', ':', '2', ' ', 'A', 'S', 'S', 'E', 'M', 'B', 'L', 'Y', ' '};

static int header_check_asm(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                            const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The 20-byte minimum covers the 16-byte signature and the four bytes after it.
    if (buffer_size < 20 || !ugc_printable(buffer, 16, 20))
        return 0;
    file_accept(file_recovery_new, file_hint_asm.extension);
    file_recovery_new->file_check = &file_check_ugc;
    return 1;
}

void register_header_check_asm(file_stat_t *file_stat) {
    register_header_check(0, header_asm, sizeof(header_asm), &header_check_asm, file_stat);
}
