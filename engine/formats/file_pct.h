// file_pct.h - Macintosh pictures, cut to a length that matches the 16-bit size field.
#pragma once

#include "carve/filegen.h"

void register_header_check_pct(file_stat_t *file_stat);
int header_check_pct(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
void file_check_pct(file_recovery_t *file_recovery);
