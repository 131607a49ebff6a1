// file_xfs.h - XFS metadata blocks: superblocks, allocation-group headers, B+tree blocks and inodes.
#pragma once

#include "carve/filegen.h"

// Registration ties the three checks to their signatures. The superblock check takes the file's
// size from the header; the other two refuse when safe_header_only is set and leave the end of the
// file to a data check.
void register_header_check_xfs(file_stat_t *file_stat);
int header_check_xfs_sb(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);
int header_save_xfs(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);
int header_check_xfs_inode(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe_header_only, const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new);
