// ext2.cpp - ext2, ext3 and ext4 recogniser.
#include "fs/ext2.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fs/fs_bytes.h"
#include "disk/hdaccess.h"
#include "core/log.h"

// Recognises an ext2, ext3 or ext4 superblock and records what it says in a partition record.
// check_EXT2 reads the superblock itself, while recover_EXT2 is handed one already in memory; both
// let test_EXT2 refuse it before set_EXT2_info writes anything, because the later steps shift by
// the block size field and divide by the blocks per group without checking them again.
// recover_EXT2 then also sets types, size, UUID and, for a backup copy, the start of the file
// system.
#define EXT3_FEATURE_COMPAT_HAS_JOURNAL 0x0004
#define EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER 0x0001
#define EXT2_FEATURE_RO_COMPAT_LARGE_FILE 0x0002
#define EXT4_FEATURE_RO_COMPAT_HUGE_FILE 0x0008
#define EXT4_FEATURE_RO_COMPAT_GDT_CSUM 0x0010
#define EXT4_FEATURE_RO_COMPAT_DIR_NLINK 0x0020
#define EXT4_FEATURE_RO_COMPAT_EXTRA_ISIZE 0x0040
#define EXT3_FEATURE_INCOMPAT_RECOVER 0x0004
#define EXT3_FEATURE_INCOMPAT_JOURNAL_DEV 0x0008
#define EXT4_FEATURE_INCOMPAT_64BIT 0x0080
#define EXT4_FEATURE_INCOMPAT_MMP 0x0100

static uint32_t s_log_block_size(const struct ext2_super_block *sb) { return fs_le32(sb, 24); }
static uint16_t s_block_group_nr(const struct ext2_super_block *sb) { return fs_le16(sb, 90); }

int test_EXT2(const struct ext2_super_block *sb, const partition_t *partition) {
    if (fs_le16(sb, 56) != EXT2_SUPER_MAGIC)
        return 1;
    if (mv_ext2fs_free_blocks_count(sb) > mv_ext2fs_blocks_count(sb))
        return 2;
    if (fs_le32(sb, 16) > fs_le32(sb, 0))
        return 3;
    if (fs_le16(sb, 60) > 3)
        return 4;
    if ((fs_le16(sb, 58) & ~0x0003u) != 0)
        return 5;
    if (mv_ext2fs_blocks_count(sb) == 0)
        return 6;
    // Bounds the shift that turns this field into a block size: 2 gives 1024 << 2 = 4096 bytes,
    // and the largest accepted value, 6, gives 65536.
    if (s_log_block_size(sb) > 6)
        return 7;
    if (fs_le32(sb, 32) == 0)
        return 8;
    // A part_size of 0 means the size is not known yet, so the comparison is skipped. Otherwise
    // 1000 blocks with a size field of 2 need 1000 * 4096 = 4096000 bytes, and a smaller partition
    // is refused.
    if (partition != nullptr && partition->part_size != 0) {
        const uint64_t size = mv_ext2fs_blocks_count(sb) * (EXT2_MIN_BLOCK_SIZE << s_log_block_size(sb));
        if (partition->part_size < size)
            return 8;
    }
    return 0;
}

void set_EXT2_info(const struct ext2_super_block *sb, partition_t *partition, const int verbose) {
    const uint32_t compat = fs_le32(sb, 92);
    const uint32_t incompat = fs_le32(sb, 96);
    const uint32_t ro_compat = fs_le32(sb, 100);
    const char *name;
    // ext4 is tested first since such a file system usually has a journal too and would otherwise
    // be called ext3. One of these feature bits is enough; the journal bit then only separates
    // ext3 from ext2.
    if ((ro_compat & (EXT4_FEATURE_RO_COMPAT_HUGE_FILE | EXT4_FEATURE_RO_COMPAT_GDT_CSUM |
                      EXT4_FEATURE_RO_COMPAT_DIR_NLINK | EXT4_FEATURE_RO_COMPAT_EXTRA_ISIZE)) != 0 ||
        (incompat & (EXT4_FEATURE_INCOMPAT_64BIT | EXT4_FEATURE_INCOMPAT_MMP)) != 0) {
        partition->upart_type = UP_EXT4;
        name = "ext4";
    } else if ((compat & EXT3_FEATURE_COMPAT_HAS_JOURNAL) != 0) {
        partition->upart_type = UP_EXT3;
        name = "ext3";
    } else {
        partition->upart_type = UP_EXT2;
        name = "ext2";
    }
    partition->blocksize = EXT2_MIN_BLOCK_SIZE << s_log_block_size(sb);
    // The label field fills 16 bytes and need not end in a NUL, hence the explicit length.
    set_part_name(partition, fs_str(sb, 120), 16);
    snprintf(partition->info, sizeof(partition->info), "%s blocksize=%u", name, partition->blocksize);
    // Adds text behind what info already holds. The size passed on shrinks by the used length, so
    // a long description is cut off at the end of info and stays terminated.
    const auto append = [partition](const char *text) {
        const size_t len = strlen(partition->info);
        snprintf(partition->info + len, sizeof(partition->info) - len, "%s", text);
    };
    if ((ro_compat & EXT2_FEATURE_RO_COMPAT_LARGE_FILE) != 0)
        append(" Large_file");
    if ((ro_compat & EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER) != 0)
        append(" Sparse_SB");
    if ((incompat & EXT3_FEATURE_INCOMPAT_RECOVER) != 0)
        append(" Recover");
    if ((incompat & EXT3_FEATURE_INCOMPAT_JOURNAL_DEV) != 0)
        append(" Journal_dev");
    if (s_block_group_nr(sb) != 0) {
        append(" Backup_SB");
        if (verbose > 0)
            log_warning("\nblock_group_nr %u\n", s_block_group_nr(sb));
    }
}

int check_EXT2(disk_t *disk, partition_t *partition, const int verbose) {
    unsigned char *buffer = fs_read_block(disk, EXT2_SUPERBLOCK_SIZE, partition->part_offset + 1024, 0);
    if (buffer == nullptr)
        return 1;
    const struct ext2_super_block *sb = reinterpret_cast<const struct ext2_super_block *>(buffer);
    if (test_EXT2(sb, partition) != 0) {
        free(buffer);
        return 1;
    }
    set_EXT2_info(sb, partition, verbose);
    free(buffer);
    return 0;
}

// The local-time text of an engine time, as the C library's ctime writes it (line feed
// included).
static void ext2_time_text(const int32_t when, char *text, const size_t size) {
    const time_t t = when;
    struct tm tm_buf;
    // %e pads a one-digit day with a blank as ctime does. If the time cannot be converted, the
    // plain number is written, also with a line feed, since the log calls add none.
    if (localtime_r(&t, &tm_buf) == nullptr || strftime(text, size, "%a %b %e %H:%M:%S %Y\n", &tm_buf) == 0)
        snprintf(text, size, "%d\n", static_cast<int>(when));
}

int recover_EXT2(disk_t *disk, const struct ext2_super_block *sb, partition_t *partition,
                 const int verbose, const int dump_ind) {
    if (test_EXT2(sb, partition) != 0)
        return 1;
    if (dump_ind != 0) {
        if (disk != nullptr && partition != nullptr)
            log_info("\nEXT2/EXT3 magic value at %u/%u/%u\n", offset2cylinder(disk, partition->part_offset),
                     offset2head(disk, partition->part_offset), offset2sector(disk, partition->part_offset));
        dump_log(sb, 512);
    }
    // Without a partition the call only tests and, if asked, dumps the superblock.
    if (partition == nullptr)
        return 0;
    set_EXT2_info(sb, partition, verbose);
    partition->part_type_i386 = 0x83;
    partition->part_type_sun = 0x83;
    partition->part_type_mac = 0x83;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
    const uint32_t block_size = EXT2_MIN_BLOCK_SIZE << s_log_block_size(sb);
    partition->part_size = mv_ext2fs_blocks_count(sb) * block_size;
    fs_copy_uuid(&partition->part_uuid, sb, 104);
    if (verbose > 0)
        log_info("\n");
    partition->sborg_offset = 1024;
    partition->sb_size = EXT2_SUPERBLOCK_SIZE;
    if (s_block_group_nr(sb) != 0) {
        // The block number is computed in 32 bits, as the on-disk fields are.
        const uint32_t block = static_cast<uint32_t>(s_block_group_nr(sb)) * fs_le32(sb, 32) + fs_le32(sb, 20);
        // Group 1 with 8192 blocks per group and first data block 1 gives block 8193; at 1024
        // bytes per block that is byte 8389632 of the file system. On entry part_offset must be
        // the place of the copy itself, so that subtracting this yields the start.
        const uint64_t position = static_cast<uint64_t>(block) * block_size;
        // The subtraction below is unsigned, so a start before the disk is refused first. The
        // type, size and UUID fields set above keep their new values in that case.
        if (partition->part_offset < position) {
            log_error("recover_EXT2: part_offset problem\n");
            return 1;
        }
        partition->sb_offset = position;
        partition->part_offset -= position;
        log_warning("recover_EXT2: \"e2fsck -b %lu -B %u device\" may be needed\n",
                    static_cast<unsigned long>(block), block_size);
    } else {
        partition->sb_offset = 0;
    }
    if (verbose > 0) {
        const uint32_t per_group = fs_le32(sb, 32);
        // The maximum mount count is a signed field: 0xFFFF is widened to -1 and so prints as
        // 4294967295.
        log_info("recover_EXT2: s_block_group_nr=%u/%u, s_mnt_count=%u/%u, s_blocks_per_group=%u, "
                 "s_inodes_per_group=%u\n",
                 s_block_group_nr(sb), static_cast<unsigned int>(mv_ext2fs_blocks_count(sb) / per_group),
                 fs_le16(sb, 52), static_cast<unsigned int>(static_cast<int16_t>(fs_le16(sb, 54))),
                 per_group, fs_le32(sb, 40));
        log_info("recover_EXT2: s_blocksize=%u\n", block_size);
        log_info("recover_EXT2: s_blocks_count %lu\n", static_cast<unsigned long>(mv_ext2fs_blocks_count(sb)));
        const uint32_t unit = fs_sector_size(disk);
        log_info("recover_EXT2: part_size %lu\n", static_cast<unsigned long>(partition->part_size / unit));
    }
    char text[64];
    if (fs_le32(sb, 264) != 0) {
        ext2_time_text(static_cast<int32_t>(fs_le32(sb, 264)), text, sizeof(text));
        log_info("Filesystem created: %s", text);
    }
    if (fs_le32(sb, 44) != 0) {
        ext2_time_text(static_cast<int32_t>(fs_le32(sb, 44)), text, sizeof(text));
        log_info("Last mount time:    %s", text);
    }
    return 0;
}
