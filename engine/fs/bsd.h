// bsd.h - BSD disklabel recogniser.
#pragma once

#include "core/common.h"

// The disklabel in the second sector, little-endian: d_magic at 0 and d_magic2 at 132
// (0x82564557), d_packname 24, d_nsectors 44, d_ntracks 48, d_ncylinders 52, d_checksum 136,
// d_npartitions 138, 16-byte entries from 148 (p_size 0, p_offset 4, p_fstype 12).
struct disklabel;

#define BSD_DISKMAGIC 0x82564557
#define BSD_MAXPARTITIONS 16

int test_BSD(disk_t *disk, const struct disklabel *bsd_header, const partition_t *partition, const int verbose,
             const int dump_ind, const unsigned int max_partitions);
int check_BSD(disk_t *disk, partition_t *partition, const int verbose, const unsigned int max_partitions);
int recover_BSD(disk_t *disk, const struct disklabel *bsd_header, partition_t *partition, const int verbose,
                const int dump_ind);
