// file_lso.h - Logic Platinum files, ended at their closing marker.
#pragma once

#include "carve/filegen.h"

void register_header_check_lso(file_stat_t *file_stat);
int header_check_lso(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
void file_check_lso(file_recovery_t *file_recovery);
