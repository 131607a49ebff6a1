// hfs.cpp - Apple HFS recogniser.
#include "fs/hfs.h"

#include <cstdio>
#include <cstdlib>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises a classic HFS volume from its 512-byte big-endian master directory block and fills in
// a partition record from it. test_HFS judges the block; check_HFS reads it 1024 bytes into a
// known partition, while recover_HFS is handed one already read and also works out where the
// volume starts and ends. Both pass the test before set_HFS_info writes to the partition. Results
// are 0 for a match and 1 for a rejection or failed read.
#define HFS_MAX_VOLUME_SIZE UINT64_C(0x20040000000)

static uint64_t hfs_volume_size(const struct hfs_mdb *mdb) {
    // Allocation blocks, plus the 512-byte sectors before the first one, plus 1024 bytes at the
    // tail. 1000 blocks of 4096 with drAlBlSt 16 give 4096000 + 8192 + 1024 = 4105216. The casts
    // make the products 64-bit.
    return static_cast<uint64_t>(fs_be16(mdb, 18)) * fs_be32(mdb, 20) + static_cast<uint64_t>(fs_be16(mdb, 28)) * 512 +
           1024;
}

int test_HFS(disk_t *disk, const struct hfs_mdb *mdb, const partition_t *partition, const int verbose,
             const int dump_ind) {
    if (fs_be16(mdb, 0) != HFS_SUPER_MAGIC)
        return 1;
    const uint32_t block_size = fs_be32(mdb, 20);
    const uint16_t blocks = fs_be16(mdb, 18);
    if (block_size < 512 || !fs_is_power2(block_size) || blocks == 0 || blocks < fs_be16(mdb, 34) ||
        hfs_volume_size(mdb) > HFS_MAX_VOLUME_SIZE)
        return 1;
    if (verbose > 0 || dump_ind != 0) {
        if (disk != nullptr && partition != nullptr)
            log_info("\nHFS magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        if (dump_ind != 0)
            dump_log(mdb, 512);
    }
    if (verbose > 1) {
        log_info("drNmAlBlks %u\n", blocks);
        log_info("drAlBlkSiz %u\n", block_size);
        log_info("drAlBlSt %u\n", fs_be16(mdb, 28));
        log_info("drFreeBks %u\n", fs_be16(mdb, 34));
    }
    return 0;
}

void set_HFS_info(partition_t *partition, const struct hfs_mdb *mdb) {
    partition->upart_type = UP_HFS;
    partition->blocksize = fs_be32(mdb, 20);
    snprintf(partition->info, sizeof(partition->info), "HFS blocksize=%u", partition->blocksize);
    unsigned int len = fs_u8(mdb, 36);
    // The length byte comes from disk and can reach 255, but the name field holds 27 characters.
    if (len > 27)
        len = 27;
    set_part_name(partition, fs_str(mdb, 37), len);
}

int check_HFS(disk_t *disk, partition_t *partition, const int verbose) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + 1024, 0);
    if (buffer == nullptr)
        return 1;
    const struct hfs_mdb *mdb = reinterpret_cast<const struct hfs_mdb *>(buffer);
    const int res = test_HFS(disk, mdb, partition, verbose, 0);
    if (res == 0)
        set_HFS_info(partition, mdb);
    free(buffer);
    return res;
}

void set_HFS_types(disk_t *disk, partition_t *partition, const int verbose) {
    partition->part_type_i386 = 0xAF;
    partition->part_type_mac = 0xAF;
    partition->part_type_gpt = FS_GPT_MAC_HFS;
    if (verbose > 0)
        log_info("part_size %lu\n", static_cast<unsigned long>(partition->part_size / fs_sector_size(disk)));
}

int recover_HFS(disk_t *disk, const struct hfs_mdb *mdb, partition_t *partition, const int verbose,
                const int dump_ind, const int backup) {
    if (test_HFS(disk, mdb, partition, verbose, dump_ind) != 0)
        return 1;
    if (partition == nullptr)
        return 0;
    partition->sborg_offset = 1024;
    partition->sb_size = 512;
    const uint64_t size = hfs_volume_size(mdb);
    const uint64_t sector_size = fs_sector_size(disk);
    if (backup > 0) {
        // Without this check the unsigned subtraction below would wrap for a volume larger than
        // the space before its end.
        if (partition->part_offset + 2 * sector_size < size)
            return 1;
        partition->sb_offset = size - 1024;
        // With 512-byte sectors, a backup found at 10240000 ends the volume at 10241024; a size of
        // 4105216 puts its start at 6135808.
        partition->part_offset = partition->part_offset + 2 * sector_size - size;
    }
    partition->part_size = size;
    set_HFS_info(partition, mdb);
    set_HFS_types(disk, partition, verbose);
    return 0;
}
