// file_apa.cpp - APA Style Helper documents.
#include "formats/file_apa.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Accepts a file by a 16-byte name at offset 8, setting the extension and no size.
static const char apa_header[] = "com.apa.Document";

void register_header_check_apa(file_stat_t *file_stat) {
    register_header_check(8, apa_header, 16, &header_check_apa, file_stat);
}

int header_check_apa(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The name ends at 8 + 16 = 24, so a shorter buffer is refused before the comparison reads it.
    if (buffer_size < 24 || memcmp(buffer + 8, apa_header, 16) != 0)
        return 0;
    return file_accept(file_recovery_new, file_hint_apa.extension);
}
