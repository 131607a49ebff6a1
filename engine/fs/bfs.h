// bfs.h - BeFS recogniser.
#pragma once

#include "core/common.h"

// The BeFS superblock in the second sector: name at 0, magic1 at 32, block_shift at 44,
// num_blocks at 48, magic2 at 68, magic3 at 112.
struct disk_super_block;

#define BEFS_MAGIC1 0x42465331
#define BEFS_MAGIC2 0xDD121031
#define BEFS_MAGIC3 0x15B6830E

void set_BeFS_info(const struct disk_super_block *beos_block, partition_t *partition);
int check_BeFS(disk_t *disk, partition_t *partition);
int recover_BeFS(disk_t *disk, const struct disk_super_block *beos_block, partition_t *partition, const int dump_ind);
