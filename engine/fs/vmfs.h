// vmfs.h - VMFS recogniser.
#pragma once

#include "core/common.h"

// The volume record at 1048576: magic 0xC001D00D at 0, version at 4, size (64-bit) at 512.
struct vmfs_volume;

#define VMFS_VOLUME_OFFSET 1048576
#define VMFS_MAGIC 0xC001D00D

void set_VMFS_info(const struct vmfs_volume *sb, partition_t *partition);
// Reads 1024 bytes at part_offset + 1 MiB; 0 when the whole read came back and holds VMFS.
int check_VMFS(disk_t *disk, partition_t *partition);
int recover_VMFS(disk_t *disk, const struct vmfs_volume *sb, partition_t *partition, const int verbose,
                 const int dump_ind);
