// file_spf.h - ShadowProtect backups.
#pragma once

#include "carve/filegen.h"

void register_header_check_spf(file_stat_t *file_stat);
int header_check_spf(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);
// The file ends with the first 512-byte unit whose bytes 8 to 511 are zero and whose first
// eight are not; without one it is rejected.
void file_check_spf(file_recovery_t *file_recovery);
