// gfs2.cpp - GFS2 recogniser.
#include "fs/gfs2.h"

#include <cstdlib>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises GFS2 by two big-endian superblock fields. check_gfs2 reads the superblock at its
// fixed offset inside a given partition, while recover_gfs2 judges bytes already in memory. Both
// share this test and return 1 with the partition unchanged when it fails.
static int test_gfs2(const struct gfs2_sb *sb) {
    return fs_be32(sb, 0) == 0x01161970 && fs_be32(sb, 16) == 100 ? 0 : 1;
}

int check_gfs2(disk_t *disk, partition_t *partition) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + GFS2_SB_OFFSET, 0);
    if (buffer == nullptr)
        return 1;
    const int res = test_gfs2(reinterpret_cast<const struct gfs2_sb *>(buffer));
    free(buffer);
    if (res != 0)
        return 1;
    partition->upart_type = UP_GFS2;
    partition->info[0] = '\0';
    return 0;
}

int recover_gfs2(disk_t *disk, const struct gfs2_sb *sb, partition_t *partition, const int dump_ind) {
    if (test_gfs2(sb) != 0)
        return 1;
    if (dump_ind != 0 && partition != nullptr) {
        // The position needs the disk, so without one only the bytes are dumped.
        if (disk != nullptr)
            log_info("\ngfs2 magic value at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        dump_log(sb, 512);
    }
    // Without a partition the call is a pure test of the bytes.
    if (partition == nullptr)
        return 0;
    partition->info[0] = '\0';
    partition->upart_type = UP_GFS2;
    partition->part_size = fs_sector_size(disk);
    partition->part_type_i386 = 0x83;
    return 0;
}
