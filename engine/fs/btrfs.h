// btrfs.h - btrfs recogniser.
#pragma once

#include "core/common.h"

// The btrfs superblock at 65536: fsid at 32, bytenr at 48, magic "_BHRfS_M" at 64, the
// device item at 201 (total_bytes at 209, sector_size at 233), label at 299.
struct btrfs_super_block;

#define BTRFS_SUPER_INFO_OFFSET 65536
#define BTRFS_SUPER_INFO_SIZE 4096

void set_btrfs_info(const struct btrfs_super_block *sb, partition_t *partition);
int check_btrfs(disk_t *disk, partition_t *partition);
int recover_btrfs(disk_t *disk, const struct btrfs_super_block *sb, partition_t *partition,
                  const int verbose, const int dump_ind);
