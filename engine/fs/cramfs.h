// cramfs.h - cramfs recogniser.
#pragma once

#include "core/common.h"

// The cramfs superblock at 0 or, on padded images, at 512: magic 0x28CD3D45, size at 4,
// name at 48.
struct cramfs_super;

#define CRAMFS_MAGIC 0x28CD3D45

int test_cramfs(disk_t *disk, const struct cramfs_super *sb, const partition_t *partition, const int verbose);
// Looks at part_offset + 512, then at part_offset.
int check_cramfs(disk_t *disk, partition_t *partition, const int verbose);
int recover_cramfs(disk_t *disk, const struct cramfs_super *sb, partition_t *partition, const int verbose,
                   const int dump_ind);
