// file_mus.cpp - Finale music scores: the file ends at its last "-^end" marker.
#include "formats/file_mus.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

void file_check_mus(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, "-^end", 5, 0);
}

int header_check_mus(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new) {
    (void)buffer;
    (void)buffer_size;
    (void)safe_header_only;
    (void)file_recovery;
    file_accept(file_recovery_new, file_hint_mus.extension);
    file_recovery_new->min_filesize = 18;
    file_recovery_new->file_check = &file_check_mus;
    return 1;
}

void register_header_check_mus(file_stat_t *file_stat) {
    register_header_check(0, "ENIGMA BINARY FILE", 18, &header_check_mus, file_stat);
}
