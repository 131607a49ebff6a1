// file_nk2.h - the mail client's nickname cache.
#pragma once

#include "carve/filegen.h"

void register_header_check_nk2(file_stat_t *file_stat);
int header_check_nk2(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Walks the items and entries of the finished file; it ends with a 12-byte trailer.
void file_check_nk2(file_recovery_t *file_recovery);
