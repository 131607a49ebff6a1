// ufs.h - UFS 1 and 2 recogniser, either byte order.
#pragma once

#include "core/common.h"

// The UFS superblock at 8192 (UFS 2 also at 65536): fs_sblkno 8, fs_size 36, fs_fsize 52,
// last mount point at 212 (468 for UFS 2), fs_sblockloc 1000, UFS 2 size 1080, fs_magic 1372.
struct ufs_super_block;

#define UFS_SUPER_OFFSET 8192
#define UFS2_SUPER_OFFSET 65536
#define UFS_MAGIC_LE 0x00011954
#define UFS_MAGIC_BE 0x54190100
#define UFS2_MAGIC_LE 0x19540119
#define UFS2_MAGIC_BE 0x19015419

int test_ufs(disk_t *disk, const struct ufs_super_block *sb, const partition_t *partition, const int verbose);
void set_ufs_info(const struct ufs_super_block *sb, partition_t *partition);
int check_ufs(disk_t *disk, partition_t *partition, const int verbose);
int recover_ufs(disk_t *disk, const struct ufs_super_block *sb, partition_t *partition, const int verbose,
                const int dump_ind);
