// hpfs.h - HPFS recogniser.
#pragma once

#include "core/common.h"

// The HPFS boot sector shares the FAT boot sector's fields (sector size at 11, 16-bit
// sector count at 19, 32-bit count at 32); "IBM" at 3 and 0xAA55 at 510 mark it.
struct fat_boot_sector;

int test_HPFS(disk_t *disk, const struct fat_boot_sector *hpfs_header, const partition_t *partition,
              const int verbose, const int dump_ind);
int check_HPFS(disk_t *disk, partition_t *partition, const int verbose);
int recover_HPFS(disk_t *disk, const struct fat_boot_sector *hpfs_header, partition_t *partition, const int verbose);
