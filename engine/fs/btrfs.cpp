// btrfs.cpp - btrfs recogniser.
#include "fs/btrfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises a btrfs superblock by its magic and a non-zero sector size, then copies label, size
// and identifiers into the partition. check_btrfs reads the superblock from its fixed place behind
// the partition start and refreshes only the descriptive fields, while recover_btrfs takes a block
// already in memory and also sets size, types and UUID. Both go through test_btrfs before
// set_btrfs_info, which does no checking of its own.
static int test_btrfs(const struct btrfs_super_block *sb) {
    return memcmp(fs_str(sb, 64), "_BHRfS_M", 8) == 0 && fs_le32(sb, 233) != 0 ? 0 : 1;
}

void set_btrfs_info(const struct btrfs_super_block *sb, partition_t *partition) {
    partition->upart_type = UP_BTRFS;
    partition->blocksize = fs_le32(sb, 233);
    // The label field runs from 299 to 555, past the first 512 bytes, so callers must supply more
    // of the superblock than one small sector.
    set_part_name(partition, fs_str(sb, 299), 256);
    snprintf(partition->info, sizeof(partition->info), "btrfs blocksize=%u", partition->blocksize);
    // bytenr is the superblock's own position inside the file system: the primary copy
    // says 65536 wherever the file system starts on the disk.
    if (fs_le64(sb, 48) != BTRFS_SUPER_INFO_OFFSET)
        fs_append(partition->info, sizeof(partition->info), " Backup superblock");
}

int check_btrfs(disk_t *disk, partition_t *partition) {
    unsigned char *buffer =
        fs_read_block(disk, BTRFS_SUPER_INFO_SIZE, partition->part_offset + BTRFS_SUPER_INFO_OFFSET, 0);
    if (buffer == nullptr)
        return 1;
    const struct btrfs_super_block *sb = reinterpret_cast<const struct btrfs_super_block *>(buffer);
    const int res = test_btrfs(sb);
    if (res == 0)
        set_btrfs_info(sb, partition);
    free(buffer);
    return res;
}

int recover_btrfs(disk_t *disk, const struct btrfs_super_block *sb, partition_t *partition,
                  const int verbose, const int dump_ind) {
    if (test_btrfs(sb) != 0)
        return 1;
    if (dump_ind != 0) {
        // The dump comes before the return for a null partition, so both pointers are tested here;
        // the bytes are dumped even when the position cannot be given.
        if (disk != nullptr && partition != nullptr)
            log_info("\nbtrfs magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        dump_log(sb, BTRFS_SUPER_INFO_SIZE);
    }
    if (partition == nullptr)
        return 0;
    set_btrfs_info(sb, partition);
    partition->part_type_i386 = 0x83;
    partition->part_type_sun = 0x83;
    partition->part_type_mac = 0x83;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
    // The total is already in bytes and needs no scaling by the sector size.
    partition->part_size = fs_le64(sb, 209);
    fs_copy_uuid(&partition->part_uuid, sb, 32);
    partition->sborg_offset = BTRFS_SUPER_INFO_OFFSET;
    partition->sb_size = BTRFS_SUPER_INFO_SIZE;
    if (verbose > 0) {
        // Affects just the logged figure: 1,073,741,824 bytes show as 2,097,152 with 512-byte
        // sectors. Without a disk the superblock's own sector size divides, which test_btrfs has
        // shown to be non-zero.
        const uint32_t unit = disk != nullptr ? fs_sector_size(disk) : fs_le32(sb, 233);
        log_info("\n");
        log_info("recover_btrfs: part_size %lu\n", static_cast<unsigned long>(partition->part_size / unit));
    }
    return 0;
}
