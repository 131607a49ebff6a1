// file_ext2.cpp - ext2/3/4 superblocks (magic 53 EF at 56) and directory blocks (the "."
// entry at 0, ".." after it).  Neither is kept: they end the file in progress, unless that
// is a whole ext file system they lie inside.
#include "formats/file_ext2.h"

#include <cinttypes>
#include <cstdio>

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "fs/ext2.h"

static const unsigned char ext2_sb_magic[2] = {0x53, 0xEF};
static const unsigned char ext2_dot_entry[8] = {0x0C, 0x00, 0x01, 0x02, '.', 0x00, 0x00, 0x00};

void register_header_check_ext2_sb(file_stat_t *file_stat) {
    register_header_check(56, ext2_sb_magic, sizeof(ext2_sb_magic), header_check_ext2_sb, file_stat);
    register_header_check(4, ext2_dot_entry, sizeof(ext2_dot_entry), header_check_ext2_dir, file_stat);
}

// A whole ext file system is being carved and this block lies inside it: its superblock
// copies and directory blocks are its own and must not cut it short.
static bool inside_ext2_fs(const file_recovery_t *file_recovery) {
    return file_in_progress_covers(file_recovery, &file_hint_ext2_fs);
}

int header_check_ext2_sb(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                         const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (inside_ext2_fs(file_recovery) || buffer_size < EXT2_SUPERBLOCK_SIZE ||
        test_EXT2(reinterpret_cast<const struct ext2_super_block *>(buffer), nullptr) != 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_ext2_sb.extension;
    // test_EXT2 has checked the block size's shift (at most 6).
    file_recovery_new->file_size = static_cast<uint64_t>(EXT2_MIN_BLOCK_SIZE) << fb_le32(buffer, 24);
    file_recovery_new->data_check = data_check_size;
    file_recovery_new->file_check = file_check_size;
    file_recovery_new->file_rename = file_rename_ext;
    return 1;
}

int header_check_ext2_dir(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                          const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (inside_ext2_fs(file_recovery) || buffer_size < 24 || buffer[18] != 0x02 || buffer[19] != 0x02 ||
        buffer[20] != '.' || buffer[21] != '.' || fb_le16(buffer, 22) != 0)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_ext2_sb.extension;
    file_recovery_new->data_check = data_check_extdir;
    file_recovery_new->file_check = file_check_size;
    file_recovery_new->file_rename = file_rename_extdir;
    return 1;
}

data_check_t data_check_extdir(const unsigned char *, const unsigned int buffer_size,
                               file_recovery_t *file_recovery) {
    file_recovery->calculated_file_size = buffer_size / 2;
    return DC_STOP;
}

void file_rename_ext(file_recovery_t *file_recovery) {
    unsigned char block[512];
    if (file_read_recorded(file_recovery, block, sizeof(block)) != sizeof(block))
        return;
    const uint64_t where = static_cast<uint64_t>(fb_le16(block, 90)) * fb_le32(block, 32) + fb_le32(block, 20);
    char text[32];
    const int n = snprintf(text, sizeof(text), "sb_%" PRIu64, where);
    file_rename(file_recovery, text, n, 0, nullptr, 1);
}

void file_rename_extdir(file_recovery_t *file_recovery) {
    unsigned char block[512];
    if (file_read_recorded(file_recovery, block, sizeof(block)) != sizeof(block))
        return;
    char text[32];
    const int n = snprintf(text, sizeof(text), "inode_%u", static_cast<unsigned int>(fb_le32(block, 0)));
    file_rename(file_recovery, text, n, 0, nullptr, 1);
}
