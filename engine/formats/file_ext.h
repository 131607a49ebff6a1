// file_ext.h - whole ext2/3/4 file systems, sized from their primary superblock.
#pragma once

#include "carve/filegen.h"

void register_header_check_ext2_fs(file_stat_t *file_stat);
// A plausible primary superblock at 1024; the file system is blocks count x block size.
int header_check_ext2_fs(const unsigned char *buffer, const unsigned int buffer_size,
                         const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                         file_recovery_t *file_recovery_new);
