// file_r3d.h - RED camera raw video: a chain of blocks, each a big-endian size and a type
// starting with 'R', up to the closing block.
#pragma once

#include "carve/filegen.h"

void register_header_check_r3d(file_stat_t *file_stat);
int header_check_r3d(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_r3d_v2(const unsigned char *buffer, const unsigned int buffer_size,
                        const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                        file_recovery_t *file_recovery_new);
data_check_t data_check_r3d(const unsigned char *buffer, const unsigned int buffer_size,
                            file_recovery_t *file_recovery);
void file_rename_r3d(file_recovery_t *file_recovery);
