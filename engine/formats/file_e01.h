// file_e01.h - EnCase evidence segments.
#pragma once

#include "carve/filegen.h"

void register_header_check_e01(file_stat_t *file_stat);
// A segment header; the extension is "E01" to "Z99" from its segment number.
int header_check_e01(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Ends the segment 60 bytes after its last "next" section descriptor, else its last "done".
void file_check_e01(file_recovery_t *file_recovery);
// The extension of segment n, or nullptr when n lies beyond "Z99".
const char *e01_extension(unsigned int segment);
