// file_tph.cpp - Pro/ENGINEER tool paths, ended by their closing line.
#include "formats/file_tph.h"

#include <cctype>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const unsigned char tph_header[20] = {'#', 'U', 'G', 'C', ':', '2', ' ', 'M', 'F', 'G',
                                             '_', 'T', 'O', 'O', 'L', '_', 'P', 'A', 'T', 'H'};

void register_header_check_tph(file_stat_t *file_stat) {
    register_header_check(0, tph_header, sizeof(tph_header), &header_check_tph, file_stat);
}

int header_check_tph(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *, file_recovery_t *file_recovery_new) {
    if (buffer_size < 24)
        return 0;
    for (unsigned int i = 20; i < 24; i++)
        if (!isprint(buffer[i]))
            return 0;
    file_accept(file_recovery_new, file_hint_tph.extension);
    file_recovery_new->file_check = &file_check_tph;
    return 1;
}

void file_check_tph(file_recovery_t *file_recovery) {
    static const unsigned char tph_footer[11] = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};
    file_search_footer(file_recovery, tph_footer, sizeof(tph_footer), 1);
}
