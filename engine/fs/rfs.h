// rfs.h - ReiserFS 3 and 4 recogniser.
#pragma once

#include "core/common.h"

// The ReiserFS 3 superblock at 65536 (s_block_count 0, s_free_blocks 4, s_blocksize 44,
// s_oid_maxsize 46, s_oid_cursize 48, s_state 50, s_magic 52, sb_version 72, s_uuid 84,
// s_label 100) and the ReiserFS 4 master superblock at the same place ("ReIsEr4", blocksize
// at 18, uuid at 20; the format-40 superblock one block later starts with the block count).
struct reiserfs_super_block;
struct reiser4_master_sb;

#define REISERFS_DISK_OFFSET_IN_BYTES 65536
// Bytes check_rfs reads, and a recover needs from the superblock on: the master and the
// first bytes of the format-40 superblock one 4096-byte block later.
#define REISERFS_SB_READ 4608

int test_rfs(disk_t *disk, const struct reiserfs_super_block *sb, const partition_t *partition,
             const int verbose);
int test_rfs4(disk_t *disk, const struct reiser4_master_sb *sb, const partition_t *partition,
              const int verbose);
void set_rfs_info(const struct reiserfs_super_block *sb, partition_t *partition);
int check_rfs(disk_t *disk, partition_t *partition, const int verbose);
// sb holds at least REISERFS_SB_READ bytes.
int recover_rfs(disk_t *disk, const struct reiserfs_super_block *sb, partition_t *partition,
                const int verbose, const int dump_ind);
