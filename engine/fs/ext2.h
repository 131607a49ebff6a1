// ext2.h - ext2, ext3 and ext4 recogniser.
#pragma once

#include "core/common.h"
#include "fs/ext2_common.h"

// 0 when sb is a plausible ext2/3/4 superblock, else the first failing reason 1 to 8:
// 1 magic, 2 free blocks > blocks, 3 free inodes > inodes, 4 s_errors, 5 s_state,
// 6 no blocks, 7 block size, 8 no blocks per group or larger than the partition.
// partition may be NULL.
int test_EXT2(const struct ext2_super_block *sb, const partition_t *partition);
// Kind (ext2, ext3 or ext4), block size, label and description.
void set_EXT2_info(const struct ext2_super_block *sb, partition_t *partition, const int verbose);
// Reads the superblock at part_offset + 1024; 0 when the partition holds ext2/3/4.
int check_EXT2(disk_t *disk, partition_t *partition, const int verbose);
// Describes the file system of an already read superblock; a backup copy (non-zero group
// number) moves part_offset back to the file system's start.  0 when recognised.
int recover_EXT2(disk_t *disk, const struct ext2_super_block *sb, partition_t *partition,
                 const int verbose, const int dump_ind);
