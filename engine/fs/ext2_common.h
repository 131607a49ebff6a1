// ext2_common.h - the ext2/3/4 superblock and its 64-bit block counts.
#pragma once

#include <cstdint>

// The ext2/3/4 superblock: 1024 bytes at byte 1024 of the file system, little-endian, read
// by byte offset (s_blocks_count at 4, s_magic at 56, s_volume_name at 120 and so on).
struct ext2_super_block;

#define EXT2_SUPERBLOCK_SIZE 1024
#define EXT2_MIN_BLOCK_SIZE 1024
#define EXT2_SUPER_MAGIC 0xEF53

// Block count and free block count: the low words, plus the high words when the file
// system has 64-bit block counts (s_feature_incompat 0x80).
uint64_t mv_ext2fs_blocks_count(const struct ext2_super_block *super);
uint64_t mv_ext2fs_free_blocks_count(const struct ext2_super_block *super);
