// jfs.cpp - JFS recogniser.
#include "fs/jfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises a JFS volume from its little-endian superblock and fills in a partition record.
// check_JFS reads the superblock at its fixed offset, while recover_JFS takes one from memory and
// also sets type codes, UUID and full size. Both call test_JFS first and set_JFS_info after it. 0
// means a match, 1 a rejection or failed read.
static int test_JFS(const struct jfs_superblock *sb) {
    // Read as signed, so 0x80000000, itself a power of two, turns negative and fails the 512
    // minimum.
    const int32_t bsize = static_cast<int32_t>(fs_le32(sb, 16));
    return memcmp(sb, "JFS1", 4) == 0 && bsize >= 512 && fs_is_power2(static_cast<uint32_t>(bsize)) ? 0 : 1;
}

// The 24-bit length of an extent descriptor.
static uint32_t jfs_pxd_len(const struct jfs_superblock *sb, const unsigned int off) {
    // The mask drops the top byte, which is not part of the length: 0x05002000 gives 0x2000, or
    // 8192 blocks.
    return fs_le32(sb, off) & 0x00FFFFFF;
}

void set_JFS_info(const struct jfs_superblock *sb, partition_t *partition) {
    partition->upart_type = UP_JFS;
    partition->blocksize = fs_le32(sb, 16);
    snprintf(partition->info, sizeof(partition->info), "JFS %u, blocksize=%u", fs_le32(sb, 4), partition->blocksize);
    partition->fsname[0] = '\0';
    // The name at 101 is used for version 1 alone; with other versions fsname stays empty.
    if (fs_le32(sb, 4) == 1)
        set_part_name(partition, fs_str(sb, 101), 11);
}

int check_JFS(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + JFS_SUPER_OFFSET, 0);
    if (buffer == nullptr)
        return 1;
    const struct jfs_superblock *sb = reinterpret_cast<const struct jfs_superblock *>(buffer);
    const int res = test_JFS(sb);
    if (res == 0)
        set_JFS_info(sb, partition);
    free(buffer);
    return res;
}

int recover_JFS(disk_t *disk, const struct jfs_superblock *sb, partition_t *partition, const int verbose,
                const int dump_ind) {
    if (test_JFS(sb) != 0)
        return 1;
    // The dump comes before the null check, so a caller without a partition can still get it.
    if (dump_ind != 0) {
        if (disk != nullptr && partition != nullptr)
            log_info("\nJFS magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        dump_log(sb, 512);
    }
    if (partition == nullptr)
        return 0;
    set_JFS_info(sb, partition);
    partition->part_type_i386 = 0x83;
    partition->part_type_sun = 0x83;
    partition->part_type_mac = 0x83;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
    partition->sborg_offset = JFS_SUPER_OFFSET;
    partition->sb_offset = 0;
    partition->sb_size = 512;
    // s_size counts blocks of s_pbsize, while the fsck and log extents count blocks of s_bsize and
    // are added on top. With s_pbsize 512, s_size 2000000, s_bsize 4096 and extents of 50 and 256
    // blocks, the size is 1024000000 + 4096 * 306 = 1025253376 bytes.
    const int64_t pbsize = static_cast<int32_t>(fs_le32(sb, 24));
    const uint64_t bsize = fs_le32(sb, 16);
    partition->part_size = static_cast<uint64_t>(pbsize) * fs_le64(sb, 8) +
                           bsize * (static_cast<uint64_t>(jfs_pxd_len(sb, 80)) + jfs_pxd_len(sb, 72));
    fs_copy_uuid(&partition->part_uuid, sb, 136);
    if (verbose > 0) {
        log_info("\n");
        log_info("recover_JFS: s_blocksize=%u\n", fs_le32(sb, 16));
        log_info("recover_JFS: s_size %lu\n", static_cast<unsigned long>(fs_le32(sb, 8)));
        log_info("recover_JFS: s_fsckpxd.len:%d\n", static_cast<int>(jfs_pxd_len(sb, 80)));
        log_info("recover_JFS: s_logpxd.len:%d\n", static_cast<int>(jfs_pxd_len(sb, 72)));
        const uint32_t unit = fs_sector_size(disk);
        log_info("recover_JFS: part_size %lu\n", static_cast<unsigned long>(partition->part_size / unit));
    }
    return 0;
}
