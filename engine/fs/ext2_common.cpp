// ext2_common.cpp - 64-bit block counts of the ext2/3/4 superblock.
#include "fs/ext2_common.h"

#include "fs/fs_bytes.h"

// Joins the low and high 32-bit halves of the block counts; the high half is read only when the
// 64-bit feature bit is set, since otherwise those bytes do not belong to the count.
#define EXT4_FEATURE_INCOMPAT_64BIT 0x80

uint64_t mv_ext2fs_blocks_count(const struct ext2_super_block *super) {
    const uint64_t low = fs_le32(super, 4);
    if ((fs_le32(super, 96) & EXT4_FEATURE_INCOMPAT_64BIT) != 0)
        return low | (static_cast<uint64_t>(fs_le32(super, 336)) << 32);
    return low;
}

uint64_t mv_ext2fs_free_blocks_count(const struct ext2_super_block *super) {
    const uint64_t low = fs_le32(super, 12);
    if ((fs_le32(super, 96) & EXT4_FEATURE_INCOMPAT_64BIT) != 0)
        return low | (static_cast<uint64_t>(fs_le32(super, 344)) << 32);
    return low;
}
