// wbfs.h - WBFS recogniser.
#pragma once

#include "core/common.h"

// The WBFS head, big-endian: "WBFS" at 0, n_hd_sec at 4, hd_sec_sz_s (log2 of the sector
// size) at 8.
struct wbfs_head;

#define WBFS_HEAD_OFFSET 1048576

int check_WBFS(disk_t *disk, partition_t *partition);
int recover_WBFS(disk_t *disk, const struct wbfs_head *sb, partition_t *partition, const int verbose,
                 const int dump_ind);
