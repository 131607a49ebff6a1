// file_zpr.cpp - ZBrush documents.
#include "formats/file_zpr.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Recognises a ZBrush document by two marks: the twelve bytes below, registered for offset 0, and
// "RPZ" at offset 76, which the header check compares itself.
static const unsigned char zpr_header[12] = {'Z', 'B', 'r', 'u', 's', 'h', ' ', 'F', 'i', 'l', 'e', '.'};

void register_header_check_zpr(file_stat_t *file_stat) {
    register_header_check(0, zpr_header, sizeof(zpr_header), &header_check_zpr, file_stat);
}

int header_check_zpr(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The second mark ends at 76 + 3 = 79, so a shorter buffer is refused before the compare can
    // read past it.
    if (buffer_size < 79 || memcmp(buffer + 76, "RPZ", 3) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_zpr.extension);
}
