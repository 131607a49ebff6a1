// zfs.cpp - ZFS recogniser.
#include "fs/zfs.h"

#include <cstdio>
#include <cstdlib>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises ZFS by the 64-bit little-endian magic that opens a boot header. check_ZFS reads the
// header from ZFS_BOOT_HEADER_OFFSET within the partition, while recover_ZFS takes one from memory
// and also sets the size and table types. set_ZFS_info does no test of its own, so both compare
// the magic before calling it.
void set_ZFS_info(const struct vdev_boot_header *sb, partition_t *partition) {
    partition->upart_type = UP_ZFS;
    snprintf(partition->info, sizeof(partition->info), "ZFS %lu (Data size unknown)",
             static_cast<unsigned long>(fs_le32(sb, 8)));
}

int check_ZFS(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + ZFS_BOOT_HEADER_OFFSET, 0);
    if (buffer == nullptr)
        return 1;
    const struct vdev_boot_header *sb = reinterpret_cast<const struct vdev_boot_header *>(buffer);
    const int res = fs_le64(sb, 0) == VDEV_BOOT_MAGIC ? 0 : 1;
    if (res == 0)
        set_ZFS_info(sb, partition);
    free(buffer);
    return res;
}

int recover_ZFS(disk_t *disk, const struct vdev_boot_header *sb, partition_t *partition, const int verbose,
                const int dump_ind) {
    if (fs_le64(sb, 0) != VDEV_BOOT_MAGIC)
        return 1;
    if (dump_ind != 0) {
        if (disk != nullptr && partition != nullptr)
            log_info("\nZFS magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        dump_log(sb, 512);
    }
    // Without a partition to fill in, the call only reports that the magic matched.
    if (partition == nullptr)
        return 0;
    set_ZFS_info(sb, partition);
    partition->part_type_i386 = 0x83;
    partition->part_type_sun = 0x83;
    partition->part_type_mac = 0x83;
    partition->part_type_gpt = FS_GPT_SOLARIS_USR;
    // The 64-bit field at 16 is taken as a byte count, so no block size is involved and blocksize
    // is set to 0.
    partition->part_size = fs_le64(sb, 16);
    partition->blocksize = 0;
    partition->sborg_offset = 0;
    partition->sb_offset = 0;
    if (verbose > 0)
        log_info("\n");
    return 0;
}
