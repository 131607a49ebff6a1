// file_idx.h - RT60 recorder index files: 48-byte records.
#pragma once

#include "carve/filegen.h"

void register_header_check_idx(file_stat_t *file_stat);
int header_check_idx(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// The records, each starting with "RT60".
data_check_t data_check_idx(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
