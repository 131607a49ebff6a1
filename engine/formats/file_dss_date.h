// file_dss_date.h - the header shared by DSS dictations of both versions: digits at 38 to 61,
// the recording date first (YYMMDDHHMMSS, years above 79 in the 1900s).
#pragma once

#include "carve/filegen.h"
#include "formats/file_accept.h"
#include "formats/file_digits.h"

static inline int dss_accept(const unsigned char *buffer, const unsigned int buffer_size, const char *extension,
                             const uint64_t min_filesize, file_recovery_t *file_recovery_new) {
    if (buffer_size < 62 || !fd_all_digits(buffer, 38, 61))
        return 0;
    const int yy = fd_number(buffer, 38, 2);
    file_accept(file_recovery_new, extension);
    file_recovery_new->min_filesize = min_filesize;
    file_recovery_new->time = fd_local_time(yy > 79 ? 1900 + yy : 2000 + yy, fd_number(buffer, 40, 2),
                                            fd_number(buffer, 42, 2), fd_number(buffer, 44, 2),
                                            fd_number(buffer, 46, 2), fd_number(buffer, 48, 2));
    return 1;
}
