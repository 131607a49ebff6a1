// fatx.h - FATX recogniser.
#pragma once

#include "core/common.h"

// The FATX header at 0: "FATX" at 0, cluster_size_in_sector at 8.
struct disk_fatx;

int check_FATX(disk_t *disk, partition_t *partition);
int recover_FATX(const struct disk_fatx *fatx_block, partition_t *partition);
