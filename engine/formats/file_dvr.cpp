// file_dvr.cpp - RT60 recorder video: "RT60", then "XVID" at 8.  The recorder writes such a
// header again inside its files, so one met inside a video in progress starts nothing.
#include "formats/file_dvr.h"

#include <cstring>

#include "carve/file_list.h"
#include "formats/file_accept.h"

static const char dvr_header[] = "RT60";

void register_header_check_dvr(file_stat_t *file_stat) {
    register_header_check(0, dvr_header, 4, &header_check_dvr, file_stat);
}

int header_check_dvr(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 12 || memcmp(buffer + 8, "XVID", 4) != 0)
        return 0;
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_dvr)
        return 0;
    file_accept(file_recovery_new, file_hint_dvr.extension);
    file_recovery_new->min_filesize = 16;
    return 1;
}
