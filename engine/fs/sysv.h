// sysv.h - System V 4 file system recogniser.
#pragma once

#include "core/common.h"

// The superblock in the second sector: s_fsize at 4, s_fname at 438, s_magic at 504
// (0xFD187E20, or 0x207E18FD as read in the other byte order), s_type at 508.
struct sysv4_super_block;

#define SYSV4_SUPER_MAGIC 0xFD187E20
#define SYSV4_SUPER_MAGIC_SWAPPED 0x207E18FD

int test_sysv4(disk_t *disk, const struct sysv4_super_block *sbd, const partition_t *partition, const int verbose);
int check_sysv(disk_t *disk, partition_t *partition, const int verbose);
int recover_sysv(disk_t *disk, const struct sysv4_super_block *sbd, partition_t *partition, const int verbose,
                 const int dump_ind);
