// file_dir.h - FAT subdirectory clusters: recognised so that the block is not taken as
// part of another file, never kept as a found file.
#pragma once

#include "carve/filegen.h"

void register_header_check_dir(file_stat_t *file_stat);
// Refuses inside a whole FAT volume in progress that reaches past the block.
int header_check_dir(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// A subdirectory is exactly its first block.
data_check_t data_check_fatdir(const unsigned char *buffer, const unsigned int buffer_size,
                               file_recovery_t *file_recovery);
void file_rename_fatdir(file_recovery_t *file_recovery);
