// md.h - Linux software RAID (md) member recogniser: 0.90 and 1.x superblocks, either byte
// order.
#pragma once

#include "core/common.h"

// 0.90 superblock (4096 bytes; magic, versions, level, size, 27 member descriptors from 512,
// this member's descriptor at 3968) and 1.x superblock (magic, major version 1, set uuid at
// 16, set name at 32, size at 80, super_offset at 144, dev_number at 160, max_dev at 220,
// roles from 256); both read by byte offset.
struct mdp_superblock_s;
struct mdp_superblock_1;

#define MD_SB_BYTES 4096
#define MD_SB_MAGIC 0xA92B4EFC

// After the caller saw the little-endian magic: 0 unless the major version is above 1.
int test_MD(disk_t *disk, const struct mdp_superblock_s *sb, const partition_t *partition, const int dump_ind);
// The same for a big-endian superblock; checks the big-endian magic itself.
int test_MD_be(disk_t *disk, const struct mdp_superblock_s *sb, const partition_t *partition, const int dump_ind);
void set_MD_info(const struct mdp_superblock_s *sb, partition_t *partition, const int verbose);
void set_MD_info_be(const struct mdp_superblock_s *sb, partition_t *partition, const int verbose);
// Looks for formats 1.1, 1.2, 0.90 and 1.0 in turn; 0 when the partition is an md member.
int check_MD(disk_t *disk, partition_t *partition, const int verbose);
int recover_MD(disk_t *disk, const struct mdp_superblock_s *sb, partition_t *partition,
               const int verbose, const int dump_ind);
// Looks for a 0.90 then a 1.0 superblock near the end of partition (whole-disk probe).
int recover_MD_from_partition(disk_t *disk, partition_t *partition, const int verbose);
