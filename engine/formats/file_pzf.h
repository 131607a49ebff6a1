// file_pzf.h - GraphPrism 4 drawings.
#pragma once

#include "carve/filegen.h"

void register_header_check_pzf(file_stat_t *file_stat);
int header_check_pzf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The drawing ends after its last run of fifteen FF bytes, 01, 40.
void file_check_pzf(file_recovery_t *file_recovery);
