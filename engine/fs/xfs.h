// xfs.h - XFS recogniser.
#pragma once

#include "core/common.h"

// The XFS superblock at 0, big-endian: magic "XFSB", sb_blocksize at 4, sb_dblocks at 8,
// sb_uuid at 32, sb_versionnum at 100, sb_sectsize 102, sb_inodesize 104, sb_fname 108,
// sb_blocklog 120, sb_sectlog 121, sb_inodelog 122.
struct xfs_sb;

int test_xfs(disk_t *disk, const struct xfs_sb *sb, const partition_t *partition, const int verbose);
void set_xfs_info(const struct xfs_sb *sb, partition_t *partition);
// Reads 512 bytes at part_offset; 0 when they hold an XFS superblock.
int check_xfs(disk_t *disk, partition_t *partition, const int verbose);
int recover_xfs(disk_t *disk, const struct xfs_sb *sb, partition_t *partition, const int verbose,
                const int dump_ind);
