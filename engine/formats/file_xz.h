// file_xz.h - xz streams.
#pragma once

#include "carve/filegen.h"

void register_header_check_xz(file_stat_t *file_stat);
int header_check_xz(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// The stream ends after its last "YZ" (the stream footer's magic).
void file_check_xz(file_recovery_t *file_recovery);
