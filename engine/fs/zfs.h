// zfs.h - ZFS recogniser.
#pragma once

#include "core/common.h"

// The ZFS boot header at 8192: vb_magic 0x2F5B007B10C at 0, vb_version at 8, vb_offset at 16.
struct vdev_boot_header;

#define ZFS_BOOT_HEADER_OFFSET 8192
#define VDEV_BOOT_MAGIC UINT64_C(0x2F5B007B10C)

void set_ZFS_info(const struct vdev_boot_header *sb, partition_t *partition);
int check_ZFS(disk_t *disk, partition_t *partition);
int recover_ZFS(disk_t *disk, const struct vdev_boot_header *sb, partition_t *partition, const int verbose,
                const int dump_ind);
