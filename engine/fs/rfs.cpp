// rfs.cpp - ReiserFS 3 and 4 recogniser.
#include "fs/rfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// The three ReiserFS 3 magics, each with its terminating zero.
static int rfs_magic(const struct reiserfs_super_block *sb, const char *magic) {
    return memcmp(fs_str(sb, 52), magic, strlen(magic) + 1) == 0;
}

static void rfs_marker(disk_t *disk, const partition_t *partition, const int verbose) {
    // recover_rfs may be called with a null partition, which reaches this point through the tests;
    // the null check makes that harmless.
    if (verbose > 0 && disk != nullptr && partition != nullptr)
        log_info("\nReiserFS Marker at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
}

int test_rfs(disk_t *disk, const struct reiserfs_super_block *sb, const partition_t *partition,
             const int verbose) {
    // The magic alone is weak evidence in arbitrary data, so the plausibility checks below must
    // pass too. The partition is used only for the log line and may be null.
    if (!rfs_magic(sb, "ReIsErFs") && !rfs_magic(sb, "ReIsEr2Fs") && !rfs_magic(sb, "ReIsEr3Fs"))
        return 1;
    const uint32_t blocks = fs_le32(sb, 0);
    const uint16_t state = fs_le16(sb, 50);
    const uint16_t oid_max = fs_le16(sb, 46);
    const uint16_t blocksize = fs_le16(sb, 44);
    // Free blocks can't exceed the total, and 100 blocks is the smallest total accepted. State 1
    // is a clean unmount and state 2 is not; both are valid, and set_rfs_info turns 2 into a note.
    // The object-id table must have an even capacity that is no less than its used part.
    if (blocks < fs_le32(sb, 4) || blocks <= 99 || (state != 1 && state != 2) || (oid_max % 2) != 0 ||
        oid_max < fs_le16(sb, 48) || (blocksize != 4096 && blocksize != 8192))
        return 1;
    rfs_marker(disk, partition, verbose);
    return 0;
}

int test_rfs4(disk_t *disk, const struct reiser4_master_sb *sb, const partition_t *partition,
              const int verbose) {
    rfs_marker(disk, partition, verbose);
    // Tests the block size only. The callers check the magic with rfs4_master beforehand, and a
    // new caller has to do the same.
    return fs_le16(sb, 18) == 4096 ? 0 : 1;
}

void set_rfs_info(const struct reiserfs_super_block *sb, partition_t *partition) {
    partition->fsname[0] = '\0';
    partition->blocksize = fs_le16(sb, 44);
    char *info = partition->info;
    const size_t size = sizeof(partition->info);
    // Expects a superblock that passed test_rfs. With no matching magic, the kind and text would
    // keep their earlier values.
    if (rfs_magic(sb, "ReIsErFs")) {
        partition->upart_type = UP_RFS;
        snprintf(info, size, "ReiserFS 3.5 with standard journal blocksize=%u", partition->blocksize);
    } else if (rfs_magic(sb, "ReIsEr2Fs")) {
        partition->upart_type = UP_RFS2;
        snprintf(info, size, "ReiserFS 3.6 with standard journal blocksize=%u", partition->blocksize);
        // The label is read for the second and third magics only; with the first one fsname stays
        // empty.
        set_part_name(partition, fs_str(sb, 100), 16);
    } else if (rfs_magic(sb, "ReIsEr3Fs")) {
        partition->upart_type = UP_RFS3;
        // This magic says only that the journal is non-standard, so the version field has to tell
        // 3.5 (1) from 3.6 (2).
        const uint16_t version = fs_le16(sb, 72);
        if (version == 1)
            snprintf(info, size, "ReiserFS 3.5 with non standard journal blocksize=%u", partition->blocksize);
        else if (version == 2)
            snprintf(info, size, "ReiserFS 3.6 with non standard journal blocksize=%u", partition->blocksize);
        else
            snprintf(info, size, "ReiserFS 3.? with non standard journal blocksize=%u", partition->blocksize);
        set_part_name(partition, fs_str(sb, 100), 16);
    }
    // Appended last because each snprintf above rewrites the text from its start.
    if (fs_le16(sb, 50) == 2)
        fs_append(info, size, ", need recovery");
}

// Eight bytes cover the seven letters and the terminating zero.
static int rfs4_master(const void *sb) { return memcmp(sb, "ReIsEr4", 8) == 0; }

static void set_rfs4_info(const struct reiser4_master_sb *sb, partition_t *partition) {
    partition->fsname[0] = '\0';
    partition->upart_type = UP_RFS4;
    partition->blocksize = fs_le16(sb, 18);
    snprintf(partition->info, sizeof(partition->info), "ReiserFS 4 blocksize=%u", partition->blocksize);
}

int check_rfs(disk_t *disk, partition_t *partition, const int verbose) {
    // Both generations keep their superblock at the same offset, so one read serves both tests.
    unsigned char *buffer =
        fs_read_block(disk, REISERFS_SB_READ, partition->part_offset + REISERFS_DISK_OFFSET_IN_BYTES, 0);
    if (buffer == nullptr)
        return 1;
    const struct reiserfs_super_block *sb = reinterpret_cast<const struct reiserfs_super_block *>(buffer);
    const struct reiser4_master_sb *sb4 = reinterpret_cast<const struct reiser4_master_sb *>(buffer);
    int res = 1;
    // Version 3 has its magic at 52 and version 4 at 0. The version 4 view is tried only after the
    // version 3 test has failed.
    if (test_rfs(disk, sb, partition, verbose) == 0) {
        set_rfs_info(sb, partition);
        res = 0;
    } else if (rfs4_master(sb4) && test_rfs4(disk, sb4, partition, verbose) == 0) {
        set_rfs4_info(sb4, partition);
        res = 0;
    }
    free(buffer);
    return res;
}

static void rfs_set_types(partition_t *partition) {
    partition->part_type_i386 = 0x83;
    partition->part_type_sun = 0x83;
    partition->part_type_mac = 0x83;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
}

int recover_rfs(disk_t *disk, const struct reiserfs_super_block *sb, partition_t *partition,
                const int verbose, const int dump_ind) {
    if (test_rfs(disk, sb, partition, verbose) == 0) {
        if (verbose > 0 || dump_ind != 0) {
            log_info("\nrecover_rfs\n");
            log_info("block_count=%u\n", fs_le32(sb, 0));
            log_info("block_size=%u\n", fs_le16(sb, 44));
            if (dump_ind != 0)
                dump_log(sb, 512);
        }
        // With a null partition the call only recognises and logs; success is returned before
        // anything is filled in.
        if (partition == nullptr)
            return 0;
        rfs_set_types(partition);
        // Widened before multiplying, since 4096 * 2000000 = 8192000000 no longer fits in 32 bits.
        partition->part_size = static_cast<uint64_t>(fs_le16(sb, 44)) * fs_le32(sb, 0);
        fs_copy_uuid(&partition->part_uuid, sb, 84);
        set_rfs_info(sb, partition);
        return 0;
    }
    // The same bytes seen as a version 4 master block; the magic is compared first because
    // test_rfs4 does not look at it.
    const struct reiser4_master_sb *sb4 = reinterpret_cast<const struct reiser4_master_sb *>(sb);
    if (!rfs4_master(sb4) || test_rfs4(disk, sb4, partition, verbose) != 0)
        return 1;
    // test_rfs4 admits only 4096-byte blocks: the format-40 block count lies at 4096.
    const uint16_t blocksize = fs_le16(sb4, 18);
    // The caller's buffer must reach at least 4096 + 8 = 4104 bytes from sb, well beyond the
    // master block itself.
    const uint64_t block_count = fs_le64(sb4, blocksize);
    if (verbose > 0 || dump_ind != 0) {
        log_info("\nrecover_rfs\n");
        log_info("block_count=%lu\n", static_cast<unsigned long>(block_count));
        log_info("block_size=%u\n", blocksize);
        if (dump_ind != 0)
            dump_log(sb4, 512);
    }
    if (partition == nullptr)
        return 0;
    rfs_set_types(partition);
    // block_count is 64 bits wide, so the product is computed in 64 bits without a cast.
    partition->part_size = blocksize * block_count;
    // The UUID lies at 20 here, against 84 in a version 3 superblock.
    fs_copy_uuid(&partition->part_uuid, sb4, 20);
    set_rfs4_info(sb4, partition);
    return 0;
}
