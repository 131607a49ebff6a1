// vmfs.cpp - VMFS recogniser.
#include "fs/vmfs.h"

#include <cstdio>
#include <cstdlib>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises a VMFS volume record by its magic and a version no higher than 20, with 0 meaning a
// match. check_VMFS reads the record from 1 MiB into the partition, while recover_VMFS takes one
// from memory and also sets the size and the i386 type. In both, the partition is changed only
// after the test has passed.
static int test_VMFS(const struct vmfs_volume *sb) {
    return fs_le32(sb, 0) == VMFS_MAGIC && fs_le32(sb, 4) <= 20 ? 0 : 1;
}

void set_VMFS_info(const struct vmfs_volume *sb, partition_t *partition) {
    partition->upart_type = UP_VMFS;
    snprintf(partition->info, sizeof(partition->info), "VMFS %lu", static_cast<unsigned long>(fs_le32(sb, 4)));
}

int check_VMFS(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 1024, partition->part_offset + VMFS_VOLUME_OFFSET, 0);
    if (buffer == nullptr)
        return 1;
    const struct vmfs_volume *sb = reinterpret_cast<const struct vmfs_volume *>(buffer);
    const int res = test_VMFS(sb);
    if (res == 0)
        set_VMFS_info(sb, partition);
    free(buffer);
    return res;
}

int recover_VMFS(disk_t *disk, const struct vmfs_volume *sb, partition_t *partition, const int verbose,
                 const int dump_ind) {
    if (test_VMFS(sb) != 0)
        return 1;
    if (dump_ind != 0) {
        if (disk != nullptr && partition != nullptr)
            log_info("\nVMFS magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        dump_log(sb, 512);
    }
    if (partition == nullptr)
        return 0;
    set_VMFS_info(sb, partition);
    partition->part_type_i386 = 0xFB;
    partition->blocksize = 0;
    // The field is taken as a byte count, without scaling. It starts at 512, so sb must hold at
    // least 520 bytes, more than the 512 that the dump prints.
    partition->part_size = fs_le64(sb, 512);
    partition->sborg_offset = 0;
    partition->sb_offset = 0;
    if (verbose > 0)
        log_info("\n");
    return 0;
}
