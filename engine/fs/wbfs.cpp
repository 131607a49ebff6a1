// wbfs.cpp - WBFS recogniser.
#include "fs/wbfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Sector sizes of 512 bytes to 64 KiB: the shift is checked before the size is computed.
#define WBFS_MIN_SECTOR_SHIFT 9
#define WBFS_MAX_SECTOR_SHIFT 16

// Returns non-zero for a match, the reverse of check_WBFS and recover_WBFS, where 0 means success.
static int wbfs_magic(const struct wbfs_head *sb) { return memcmp(sb, "WBFS", 4) == 0; }

// Accepts on the magic alone; the sector shift is checked only in recover_WBFS, which needs it for
// the size.
int check_WBFS(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 1024, partition->part_offset + WBFS_HEAD_OFFSET, 0);
    if (buffer == nullptr)
        return 1;
    const int ok = wbfs_magic(reinterpret_cast<const struct wbfs_head *>(buffer));
    free(buffer);
    if (!ok)
        return 1;
    partition->upart_type = UP_WBFS;
    snprintf(partition->info, sizeof(partition->info), "WBFS");
    return 0;
}

int recover_WBFS(disk_t *disk, const struct wbfs_head *sb, partition_t *partition, const int verbose,
                 const int dump_ind) {
    if (!wbfs_magic(sb))
        return 1;
    const unsigned int shift = fs_u8(sb, 8);
    if (shift < WBFS_MIN_SECTOR_SHIFT || shift > WBFS_MAX_SECTOR_SHIFT)
        return 1;
    if (dump_ind != 0) {
        if (disk != nullptr && partition != nullptr)
            log_info("\nWBFS magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        dump_log(sb, 512);
    }
    if (partition == nullptr)
        return 0;
    partition->upart_type = UP_WBFS;
    snprintf(partition->info, sizeof(partition->info), "WBFS");
    partition->part_type_i386 = 0x07;
    partition->blocksize = 0;
    partition->sborg_offset = 0;
    partition->sb_offset = 0;
    // Shifting multiplies the sector count by the sector size: 8388608 sectors with a shift of 9
    // give 4294967296 bytes. The cast has to come before the shift, as that result no longer fits
    // in 32 bits; even the largest count with a shift of 16 stays below 2 to the power of 48.
    partition->part_size = static_cast<uint64_t>(fs_be32(sb, 4)) << shift;
    if (verbose > 0)
        log_info("\n");
    return 0;
}
