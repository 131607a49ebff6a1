// jfs.h - JFS recogniser.
#pragma once

#include "core/common.h"

// The JFS superblock at 32768: "JFS1", s_version at 4, s_size at 8, s_bsize at 16,
// s_pbsize at 24, s_logpxd at 72, s_fsckpxd at 80, s_fpack at 101, s_uuid at 136.
struct jfs_superblock;

#define JFS_SUPER_OFFSET 32768

void set_JFS_info(const struct jfs_superblock *sb, partition_t *partition);
int check_JFS(disk_t *disk, partition_t *partition);
int recover_JFS(disk_t *disk, const struct jfs_superblock *sb, partition_t *partition, const int verbose,
                const int dump_ind);
