// hfsp.cpp - Apple HFS+ and HFSX recogniser.
#include "fs/hfsp.h"

#include <cstdio>
#include <cstdlib>

#include "fs/fs_bytes.h"
#include "fs/hfs.h"
#include "core/log.h"

// Recognises HFS+ and HFSX volumes from the 512-byte volume header and describes them in a
// partition record. test_HFSP does the judging for check_HFSP, which reads the header at its usual
// place, for recover_HFSP, which gets one from its caller, and for the look at the backup copy.
// Once a header passes, set_HFSP_info rewrites the info text, and the backup check may then append
// to it, so that order matters. The type codes are shared with HFS through set_HFS_types.
int test_HFSP(disk_t *disk, const struct hfsp_vh *vh, const partition_t *partition, const int verbose,
              const int dump_ind) {
    const uint32_t block_size = fs_be32(vh, 40);
    const uint32_t total = fs_be32(vh, 44);
    const uint32_t free_blocks = fs_be32(vh, 48);
    const uint16_t version = fs_be16(vh, 2);
    const uint16_t signature = fs_be16(vh, 0);
    if (free_blocks > total || block_size < 512 || !fs_is_power2(block_size))
        return 1;
    // The version and signature must agree as a pair: 4 with "H+", 5 with "HX". A mixed pair is
    // rejected.
    if (!(version == 4 && signature == HFSP_VOLHEAD_SIG) && !(version == 5 && signature == HFSX_VOLHEAD_SIG))
        return 1;
    // With no partition the verdict is already known, so the header passes here without a log line
    // or dump.
    if (partition == nullptr)
        return 0;
    if (verbose > 0 || dump_ind != 0) {
        if (disk != nullptr)
            log_info(version == 4 ? "\nHFS+ magic value at %u/%u/%u\n" : "\nHFSX magic value at %u/%u/%u\n",
                     FS_CHS(disk, partition->part_offset));
        if (dump_ind != 0)
            dump_log(vh, 512);
    }
    if (verbose > 1) {
        log_info("blocksize %u\n", block_size);
        log_info("total_blocks %u\n", total);
        log_info("free_blocks  %u\n", free_blocks);
    }
    return 0;
}

void set_HFSP_info(partition_t *partition, const struct hfsp_vh *vh) {
    partition->blocksize = fs_be32(vh, 40);
    partition->fsname[0] = '\0';
    // test_HFSP lets through versions 4 and 5, so the else branch means HFSX for a tested header.
    if (fs_be16(vh, 2) == 4) {
        partition->upart_type = UP_HFSP;
        snprintf(partition->info, sizeof(partition->info), "HFS+ blocksize=%u", partition->blocksize);
    } else {
        partition->upart_type = UP_HFSX;
        snprintf(partition->info, sizeof(partition->info), "HFSX blocksize=%u", partition->blocksize);
    }
}

// Appends " + Backup" when the backup header 1024 bytes before the partition's end passes.
static void hfsp_check_backup(disk_t *disk, partition_t *partition) {
    // Below 1024 bytes the offset of the backup would fall before the partition's start.
    if (disk == nullptr || partition->part_size < 1024)
        return;
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + partition->part_size - 1024, 0);
    if (buffer == nullptr)
        return;
    // Verbose and dump are 0, so testing the backup adds nothing to the log. A missing or bad
    // backup leaves info as it was and does not undo the match.
    if (test_HFSP(disk, reinterpret_cast<const struct hfsp_vh *>(buffer), partition, 0, 0) == 0)
        fs_append(partition->info, sizeof(partition->info), " + Backup");
    free(buffer);
}

int check_HFSP(disk_t *disk, partition_t *partition, const int verbose) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + 1024, 0);
    if (buffer == nullptr)
        return 1;
    const struct hfsp_vh *vh = reinterpret_cast<const struct hfsp_vh *>(buffer);
    const int res = test_HFSP(disk, vh, partition, verbose, 0);
    if (res == 0) {
        set_HFSP_info(partition, vh);
        hfsp_check_backup(disk, partition);
    }
    free(buffer);
    return res;
}

int recover_HFSP(disk_t *disk, const struct hfsp_vh *vh, partition_t *partition, const int verbose,
                 const int dump_ind, const int backup) {
    if (test_HFSP(disk, vh, partition, verbose, dump_ind) != 0)
        return 1;
    if (partition == nullptr)
        return 0;
    partition->sborg_offset = 1024;
    partition->sb_size = 512;
    // The cast widens the product: 2000000 blocks of 4096 bytes are 8192000000 bytes, more than 32
    // bits hold.
    const uint64_t size = static_cast<uint64_t>(fs_be32(vh, 44)) * fs_be32(vh, 40);
    const uint64_t sector_size = fs_sector_size(disk);
    if (backup <= 0) {
        partition->part_size = size;
        set_HFSP_info(partition, vh);
        // The backup is located from part_size and noted in info, so both must be set first. A
        // negative backup value skips this extra read.
        if (backup == 0)
            hfsp_check_backup(disk, partition);
    } else {
        if (partition->part_offset + 2 * sector_size < size)
            return 1;
        partition->sb_offset = size - 1024;
        partition->part_size = size;
        partition->part_offset -= size - 1024;
        set_HFSP_info(partition, vh);
    }
    set_HFS_types(disk, partition, verbose);
    return 0;
}
