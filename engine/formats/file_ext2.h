// file_ext2.h - ext2/3/4 superblocks and directory blocks, found to end the file before them
// (other than the ext file system they belong to).
#pragma once

#include "carve/filegen.h"

// Registers the superblock magic and the "." directory entry.
void register_header_check_ext2_sb(file_stat_t *file_stat);
// A plausible superblock: one block long.  Both header checks refuse inside a whole ext
// file system in progress that reaches past the block.
int header_check_ext2_sb(const unsigned char *buffer, const unsigned int buffer_size,
                         const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                         file_recovery_t *file_recovery_new);
// A directory block starting with the "." and ".." entries.
int header_check_ext2_dir(const unsigned char *buffer, const unsigned int buffer_size,
                          const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                          file_recovery_t *file_recovery_new);
// A directory block is exactly one block: stops at the first call.
data_check_t data_check_extdir(const unsigned char *buffer, const unsigned int buffer_size,
                               file_recovery_t *file_recovery);
// "sb_<block>" after the block where the superblock copy lies.
void file_rename_ext(file_recovery_t *file_recovery);
// "inode_<n>" after the inode of ".".
void file_rename_extdir(file_recovery_t *file_recovery);
