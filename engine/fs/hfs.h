// hfs.h - Apple HFS recogniser.
#pragma once

#include "core/common.h"

// The master directory block at 1024 (backup 1024 bytes before the volume's end),
// big-endian: drSigWord "BD" at 0, drNmAlBlks 18, drAlBlkSiz 20, drAlBlSt 28, drFreeBks 34,
// drVN (length byte, up to 27 characters) at 36.
struct hfs_mdb;

#define HFS_SUPER_MAGIC 0x4244

int test_HFS(disk_t *disk, const struct hfs_mdb *mdb, const partition_t *partition, const int verbose,
             const int dump_ind);
void set_HFS_info(partition_t *partition, const struct hfs_mdb *mdb);
int check_HFS(disk_t *disk, partition_t *partition, const int verbose);
// The type codes of a found HFS, HFS+ or HFSX volume (0xAF and the Mac HFS GUID); with
// verbose > 0 its size in sectors is logged.
void set_HFS_types(disk_t *disk, partition_t *partition, const int verbose);
// With backup > 0 the block was read at the volume's backup place (2 sectors from its end).
int recover_HFS(disk_t *disk, const struct hfs_mdb *mdb, partition_t *partition, const int verbose,
                const int dump_ind, const int backup);
