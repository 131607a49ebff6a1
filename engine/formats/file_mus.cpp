// file_mus.cpp - Finale music scores: the file ends at its last "-^end" marker.
#include "formats/file_mus.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"

void file_check_mus(file_recovery_t *file_recovery) {
    file_search_footer(file_recovery, "-^end", 5, 0);
}

FILE_SIGNATURE_CHECKED_BY(header_check_mus, file_hint_mus.extension, 18, &file_check_mus)

void register_header_check_mus(file_stat_t *file_stat) {
    register_header_check(0, "ENIGMA BINARY FILE", 18, &header_check_mus, file_stat);
}
