// hpfs.cpp - HPFS recogniser.
#include "fs/hpfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/intrf.h"
#include "core/log.h"
#include "disk/log_part.h"

// Recognises an HPFS partition by two marks in its boot sector, the "IBM" text and the 0xAA55 end
// mark. check_HPFS reads the sector from disk and sets just the partition's upart_type on a match.
// recover_HPFS takes a sector already in memory and also sets type codes and size. Both rely on
// test_HPFS, which returns 0 for a match.
int test_HPFS(disk_t *disk, const struct fat_boot_sector *hpfs_header, const partition_t *partition,
              const int verbose, const int dump_ind) {
    (void)dump_ind;
    if (fs_le16(hpfs_header, 510) != 0xAA55 || memcmp(fs_str(hpfs_header, 3), "IBM", 3) != 0)
        return 1;
    if (verbose != 0 && disk != nullptr && partition != nullptr)
        log_info("\nHPFS maybe at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
    return 0;
}

int check_HPFS(disk_t *disk, partition_t *partition, const int verbose) {
    const uint32_t sector_size = disk_sector_size(disk);
    // At least 512 bytes, so that the end mark at 510 lies inside the buffer.
    unsigned char *buffer = fs_read_block(disk, sector_size, partition->part_offset, 512);
    if (buffer == nullptr) {
        screen_buffer_add("check_HPFS: Read error\n");
        log_error("check_HPFS: Read error\n");
        return 1;
    }
    const int res = test_HPFS(disk, reinterpret_cast<const struct fat_boot_sector *>(buffer), partition, verbose, 0);
    free(buffer);
    if (res != 0) {
        // A rejected sector is an ordinary result, so the partition is logged only on request; the
        // read error above is reported regardless of verbose.
        if (verbose > 0) {
            log_info("\n\ntest_HPFS()\n");
            log_partition(disk, partition);
        }
        return 1;
    }
    partition->upart_type = UP_HPFS;
    return 0;
}

int recover_HPFS(disk_t *disk, const struct fat_boot_sector *hpfs_header, partition_t *partition, const int verbose) {
    if (test_HPFS(disk, hpfs_header, partition, verbose, 0) != 0)
        return 1;
    // Without a partition the call is a pure test, and a match still returns 0.
    if (partition == nullptr)
        return 0;
    partition->fsname[0] = '\0';
    partition->info[0] = '\0';
    partition->upart_type = UP_HPFS;
    partition->part_type_i386 = 0x07;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
    uint64_t sectors = fs_le16(hpfs_header, 19);
    // A zero 16-bit count means the count is in the 32-bit field. A count of 2880 at 19 is used
    // directly, and with 512-byte sectors gives 1474560 bytes.
    if (sectors == 0)
        sectors = fs_le32(hpfs_header, 32);
    partition->part_size = sectors * fs_le16(hpfs_header, 11);
    return 0;
}
