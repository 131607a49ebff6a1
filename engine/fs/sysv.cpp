// sysv.cpp - System V 4 file system recogniser.
#include "fs/sysv.h"

#include <cstdio>
#include <cstdlib>

#include "fs/fs_bytes.h"
#include "core/log.h"

// s_type gives the block size: 1 512 bytes, 2 1024, 3 2048 and so on; larger values are
// not System V block sizes.
#define SYSV_MAX_TYPE 4

// Matches on the magic alone and returns 0 for a match. The field is read as little-endian, so a
// superblock written big-endian shows the swapped constant and is accepted too. disk and partition
// serve only the log line and may be null.
int test_sysv4(disk_t *disk, const struct sysv4_super_block *sbd, const partition_t *partition, const int verbose) {
    const uint32_t magic = fs_le32(sbd, 504);
    if (magic != SYSV4_SUPER_MAGIC && magic != SYSV4_SUPER_MAGIC_SWAPPED)
        return 1;
    if (verbose > 0 && disk != nullptr && partition != nullptr)
        log_info("\nSYSV4 Marker at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
    return 0;
}

static void set_sysv_info(const struct sysv4_super_block *sbd, partition_t *partition) {
    partition->upart_type = UP_SYSV4;
    snprintf(partition->info, sizeof(partition->info), "SysV4");
    set_part_name(partition, fs_str(sbd, 438), 6);
}

// Reads the second sector of the partition and fills in the type and name only on a match. s_type
// is not looked at here; recover_sysv checks it because it computes a size from it.
int check_sysv(disk_t *disk, partition_t *partition, const int verbose) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset + 512, 0);
    if (buffer == nullptr)
        return 1;
    const struct sysv4_super_block *sbd = reinterpret_cast<const struct sysv4_super_block *>(buffer);
    const int res = test_sysv4(disk, sbd, partition, verbose);
    if (res == 0)
        set_sysv_info(sbd, partition);
    free(buffer);
    return res;
}

int recover_sysv(disk_t *disk, const struct sysv4_super_block *sbd, partition_t *partition, const int verbose,
                 const int dump_ind) {
    if (test_sysv4(disk, sbd, partition, verbose) != 0)
        return 1;
    // The magic tells which byte order the superblock was written in, and the size and type must
    // be read the same way.
    const int swapped = fs_le32(sbd, 504) == SYSV4_SUPER_MAGIC_SWAPPED;
    const uint32_t fsize = swapped ? fs_be32(sbd, 4) : fs_le32(sbd, 4);
    const uint32_t type = swapped ? fs_be32(sbd, 508) : fs_le32(sbd, 508);
    // The block size is 512 << (s_type - 1): a type outside 1..SYSV_MAX_TYPE is no System V
    // superblock (and would make the shift meaningless).
    if (type < 1 || type > SYSV_MAX_TYPE)
        return 1;
    if (verbose > 0 || dump_ind != 0) {
        log_info("\nrecover_sysv4\n");
        if (dump_ind != 0)
            dump_log(sbd, 512);
    }
    if (partition == nullptr)
        return 0;
    // With s_type 2 the block size is 512 << 1 = 1024, so an s_fsize of 100000 gives 102400000
    // bytes. The 64-bit operands keep large sizes from being cut to 32 bits.
    partition->part_size = static_cast<uint64_t>(fsize) * (UINT64_C(512) << (type - 1));
    set_sysv_info(sbd, partition);
    partition->part_type_i386 = 0x63;
    return 0;
}
