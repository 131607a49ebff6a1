// cramfs.cpp - cramfs recogniser.
#include "fs/cramfs.h"

#include <cstdio>
#include <cstdlib>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises a cramfs superblock by its magic and copies its name and size into the partition. The
// magic is compared by the callers, check_cramfs_at and recover_cramfs; test_cramfs adds a log
// line and returns 0 whatever it is given, so it must not be used alone to identify a superblock.
// check_cramfs tries two positions on the disk, while recover_cramfs takes a block already in
// memory and also sets size and partition types.
int test_cramfs(disk_t *disk, const struct cramfs_super *sb, const partition_t *partition, const int verbose) {
    (void)sb;
    if (verbose > 0 && disk != nullptr && partition != nullptr)
        log_info("\ncramfs Marker at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
    return 0;
}

static void set_cramfs_info(const struct cramfs_super *sb, partition_t *partition) {
    partition->upart_type = UP_CRAMFS;
    set_part_name(partition, fs_str(sb, 48), 16);
    snprintf(partition->info, sizeof(partition->info), "cramfs");
}

static int check_cramfs_at(disk_t *disk, partition_t *partition, const int verbose, const uint64_t offset) {
    unsigned char *buffer = fs_read_block(disk, 512, offset, 0);
    if (buffer == nullptr)
        return 1;
    const struct cramfs_super *sb = reinterpret_cast<const struct cramfs_super *>(buffer);
    int res = 1;
    // The magic is compared first, so the marker is logged just for a block that carries it.
    if (fs_le32(sb, 0) == CRAMFS_MAGIC && test_cramfs(disk, sb, partition, verbose) == 0) {
        set_cramfs_info(sb, partition);
        res = 0;
    }
    free(buffer);
    return res;
}

int check_cramfs(disk_t *disk, partition_t *partition, const int verbose) {
    // A hit here ends the search; otherwise the result at the partition start is the final answer.
    if (check_cramfs_at(disk, partition, verbose, partition->part_offset + 512) == 0)
        return 0;
    return check_cramfs_at(disk, partition, verbose, partition->part_offset);
}

int recover_cramfs(disk_t *disk, const struct cramfs_super *sb, partition_t *partition, const int verbose,
                   const int dump_ind) {
    if (fs_le32(sb, 0) != CRAMFS_MAGIC)
        return 1;
    // The result can be ignored: the magic has been compared above and this call serves the log.
    if (partition != nullptr && verbose > 0)
        test_cramfs(disk, sb, partition, verbose);
    if (verbose > 0 || dump_ind != 0) {
        log_trace("\nrecover_cramfs\n");
        if (dump_ind != 0)
            dump_log(sb, 512);
    }
    if (partition == nullptr)
        return 0;
    // The size is a 32-bit byte count and is stored unscaled.
    partition->part_size = fs_le32(sb, 4);
    partition->part_type_i386 = 0x83;
    partition->part_type_sun = 0x83;
    partition->part_type_mac = 0x83;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
    set_cramfs_info(sb, partition);
    return 0;
}
