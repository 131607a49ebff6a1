// file_stu.cpp - StuffIt archives ("StuffIt" at 0).
#include "formats/file_stu.h"

#include "carve/file_list.h"

// Any file that starts with these seven bytes is accepted: the check looks at nothing further,
// resets the new recovery and sets only its extension, so it supplies neither a size nor a file
// check.
static const unsigned char stuffit_header[7] = {'S', 't', 'u', 'f', 'f', 'I', 't'};

void register_header_check_stuffit(file_stat_t *file_stat) {
    register_header_check(0, stuffit_header, sizeof(stuffit_header), header_check_stuffit, file_stat);
}

int header_check_stuffit(const unsigned char *, const unsigned int, const unsigned int,
                         const file_recovery_t *, file_recovery_t *file_recovery_new) {
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_stuffit.extension;
    return 1;
}
