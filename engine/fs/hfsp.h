// hfsp.h - Apple HFS+ and HFSX recogniser.
#pragma once

#include "core/common.h"

// The volume header at 1024 (backup 1024 bytes before the end), big-endian: signature
// "H+" or "HX" at 0, version 4 or 5 at 2, blocksize at 40, total_blocks 44, free_blocks 48.
struct hfsp_vh;

#define HFSP_VOLHEAD_SIG 0x482B
#define HFSX_VOLHEAD_SIG 0x4858

int test_HFSP(disk_t *disk, const struct hfsp_vh *vh, const partition_t *partition, const int verbose,
              const int dump_ind);
void set_HFSP_info(partition_t *partition, const struct hfsp_vh *vh);
int check_HFSP(disk_t *disk, partition_t *partition, const int verbose);
int recover_HFSP(disk_t *disk, const struct hfsp_vh *vh, partition_t *partition, const int verbose,
                 const int dump_ind, const int backup);
