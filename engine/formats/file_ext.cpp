// file_ext.cpp - whole ext2/3/4 file systems: the primary superblock (group 0) at 1024.
#include "formats/file_ext.h"

#include "carve/file_list.h"
#include "formats/file_bytes.h"
#include "fs/ext2.h"

// Finds a file system by the magic at 1080, which is 1024 + 56, has the superblock checked and
// takes block count times block size as the size to carve. With a shift of 2 and 262144 blocks
// that is (1024 << 2) * 262144, or 1 GiB.
static const unsigned char ext2_fs_magic[2] = {0x53, 0xEF};

void register_header_check_ext2_fs(file_stat_t *file_stat) {
    register_header_check(1080, ext2_fs_magic, sizeof(ext2_fs_magic), header_check_ext2_fs, file_stat);
}

int header_check_ext2_fs(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                         const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < 1024 + EXT2_SUPERBLOCK_SIZE)
        return 0;
    const unsigned char *sb = buffer + 1024;
    // The 16-bit field at 90 is the superblock's own block group number; backup copies carry a
    // nonzero one and would give a wrong start.
    if (test_EXT2(reinterpret_cast<const struct ext2_super_block *>(sb), nullptr) != 0 || fb_le16(sb, 90) != 0)
        return 0;
    // test_EXT2 has checked the block size's shift (at most 6).
    const uint64_t size = static_cast<uint64_t>(fb_le32(sb, 4)) * (static_cast<uint64_t>(EXT2_MIN_BLOCK_SIZE)
                                                                    << fb_le32(sb, 24));
    // header_ignored_adv is asked only when the file in progress is an ext file system of the same
    // size.
    if (file_recovery->file_stat != nullptr && file_recovery->file_stat->file_hint == &file_hint_ext2_fs &&
        file_recovery->calculated_file_size == size && header_ignored_adv(file_recovery, file_recovery_new) == 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_ext2_fs.extension;
    file_recovery_new->calculated_file_size = size;
    file_recovery_new->data_check = data_check_size;
    file_recovery_new->file_check = file_check_size;
    return 1;
}
