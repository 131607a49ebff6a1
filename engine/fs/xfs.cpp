// xfs.cpp - XFS recogniser.
#include "fs/xfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises an XFS superblock at the start of a partition and describes it. test_xfs decides on
// the magic and on sizes that agree with their logarithms; check_xfs applies it to a sector read
// from disk, and recover_xfs to one in memory, adding the size, UUID and table types. The version
// is the low four bits of the big-endian field at 100, so 0xB4A5 gives 5. It selects the type and
// the text but does not cause a rejection.
static unsigned int xfs_version(const struct xfs_sb *sb) { return fs_u8(sb, 101) & 0x0F; }

int test_xfs(disk_t *disk, const struct xfs_sb *sb, const partition_t *partition, const int verbose) {
    if (memcmp(sb, "XFSB", 4) != 0)
        return 1;
    // The log fields are bytes: a shift beyond the width of the size it must match cannot
    // describe XFS (and would be undefined), so it rejects the superblock.
    const unsigned int sectlog = fs_u8(sb, 121);
    const unsigned int blocklog = fs_u8(sb, 120);
    const unsigned int inodelog = fs_u8(sb, 122);
    if (sectlog >= 16 || blocklog >= 32 || inodelog >= 16)
        return 1;
    // Each size must equal two to the power of its logarithm, for example 512 with 9, 4096 with 12
    // and 256 with 8. This turns away data that merely happens to begin with the four magic
    // letters.
    if (fs_be16(sb, 102) != (1u << sectlog) || fs_be32(sb, 4) != (UINT32_C(1) << blocklog) ||
        fs_be16(sb, 104) != (1u << inodelog))
        return 1;
    const unsigned int version = xfs_version(sb);
    if (version < 1 || version > 5)
        log_error("Unknown XFS version 0x%x\n", version);
    if (verbose > 0 && disk != nullptr && partition != nullptr)
        log_info("\nXFS Marker at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
    return 0;
}

void set_xfs_info(const struct xfs_sb *sb, partition_t *partition) {
    partition->fsname[0] = '\0';
    partition->info[0] = '\0';
    partition->blocksize = fs_be32(sb, 4);
    const unsigned int version = xfs_version(sb);
    char *info = partition->info;
    const size_t size = sizeof(partition->info);
    switch (version) {
    case 1:
        partition->upart_type = UP_XFS;
        snprintf(info, size, "XFS <=6.1, blocksize=%u", partition->blocksize);
        break;
    case 2:
        partition->upart_type = UP_XFS2;
        snprintf(info, size, "XFS 6.2 - attributes, blocksize=%u", partition->blocksize);
        break;
    case 3:
        partition->upart_type = UP_XFS3;
        snprintf(info, size, "XFS 6.2 - new inode version, blocksize=%u", partition->blocksize);
        break;
    case 4:
        partition->upart_type = UP_XFS4;
        snprintf(info, size, "XFS 6.2+ - bitmap version, blocksize=%u", partition->blocksize);
        break;
    case 5:
        partition->upart_type = UP_XFS5;
        snprintf(info, size, "XFS CRC enabled, blocksize=%u", partition->blocksize);
        break;
    // Versions 0 and 6 to 15 end up here, since test_xfs only logs them. upart_type then keeps the
    // value it had before the call.
    default:
        snprintf(info, size, "XFS unknown version %u\n", version);
        break;
    }
    // The name field has 12 bytes and ends right before sb_blocklog at 120, so a longer length
    // would take in the logarithms.
    set_part_name(partition, fs_str(sb, 108), 12);
}

int check_xfs(disk_t *disk, partition_t *partition, const int verbose) {
    unsigned char *buffer = fs_read_block(disk, 512, partition->part_offset, 0);
    if (buffer == nullptr)
        return 1;
    const struct xfs_sb *sb = reinterpret_cast<const struct xfs_sb *>(buffer);
    const int res = test_xfs(disk, sb, partition, verbose);
    if (res == 0)
        set_xfs_info(sb, partition);
    free(buffer);
    return res;
}

int recover_xfs(disk_t *disk, const struct xfs_sb *sb, partition_t *partition, const int verbose,
                const int dump_ind) {
    if (test_xfs(disk, sb, partition, verbose) != 0)
        return 1;
    if (verbose > 0 || dump_ind != 0) {
        log_info("\nrecover_xfs\n");
        if (dump_ind != 0)
            dump_log(sb, 512);
    }
    if (partition == nullptr)
        return 0;
    set_xfs_info(sb, partition);
    partition->part_type_i386 = 0x83;
    partition->part_type_sun = 0x83;
    partition->part_type_mac = 0x83;
    partition->part_type_gpt = FS_GPT_BASIC_DATA;
    // The size is the block count times the block size: 262144 blocks of 4096 bytes make 1 GiB.
    // test_xfs has already confirmed that the block size is a power of two.
    partition->part_size = fs_be64(sb, 8) * fs_be32(sb, 4);
    fs_copy_uuid(&partition->part_uuid, sb, 32);
    return 0;
}
