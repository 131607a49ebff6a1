// file_dbn.cpp - DriftBox logs: the "[HEADER]" section within the first block.
#include "formats/file_dbn.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

// Searches the start of the data for a section name, because the text after the signature varies
// in length.
static const char dbn_header[] = "File created on ";

void register_header_check_dbn(file_stat_t *file_stat) {
    register_header_check(0, dbn_header, 16, &header_check_dbn, file_stat);
}

int header_check_dbn(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                    const file_recovery_t *, file_recovery_t *file_recovery_new) {
    // The last start tried is 504, so the eight letters end within 512 bytes, and never past a
    // shorter buffer.
    for (unsigned int i = 0; i <= 504 && i + 8 <= buffer_size; i++)
        if (buffer[i] == '[' && memcmp(buffer + i, "[HEADER]", 8) == 0)
            return file_accept(file_recovery_new, file_hint_dbn.extension);
    return 0;
}
