// ufs.cpp - UFS 1 and 2 recogniser.
#include "fs/ufs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_bytes.h"
#include "core/log.h"

// Recognises UFS 1 and 2 superblocks written in either byte order. The magic at 1372, read as
// little-endian, tells both the version and the byte order; ufs_is_v2 and ufs_is_be decode it, and
// ufs32 and ufs64 read the other numbers accordingly. check_ufs reads the superblock from disk and
// describes it, while recover_ufs takes one from memory and also sets the size and table types.
// Both call test_ufs first, since the two decoders would treat an unknown magic as little-endian
// UFS 1.
static uint32_t ufs32(const struct ufs_super_block *sb, const unsigned int off, const int be) {
    return be ? fs_be32(sb, off) : fs_le32(sb, off);
}
static uint64_t ufs64(const struct ufs_super_block *sb, const unsigned int off, const int be) {
    return be ? fs_be64(sb, off) : fs_le64(sb, off);
}
// A big-endian superblock stores the UFS 1 magic as the bytes 00 01 19 54, which read as
// little-endian give 0x54190100, the BE constant.
static int ufs_is_be(const struct ufs_super_block *sb) {
    const uint32_t magic = fs_le32(sb, 1372);
    return magic == UFS_MAGIC_BE || magic == UFS2_MAGIC_BE;
}
static int ufs_is_v2(const struct ufs_super_block *sb) {
    const uint32_t magic = fs_le32(sb, 1372);
    return magic == UFS2_MAGIC_LE || magic == UFS2_MAGIC_BE;
}

// Returns 0 only for a known magic, a non-zero file system size and a fragment size of 512, 1024,
// 2048 or 4096. UFS 1 keeps its size in 32 bits at 36 and UFS 2 in 64 bits at 1080, hence the
// separate branches.
int test_ufs(disk_t *disk, const struct ufs_super_block *sb, const partition_t *partition, const int verbose) {
    const uint32_t magic = fs_le32(sb, 1372);
    const int be = ufs_is_be(sb);
    uint32_t fsize;
    switch (magic) {
    case UFS_MAGIC_LE:
    case UFS_MAGIC_BE:
        if (ufs32(sb, 36, be) == 0)
            return 1;
        fsize = ufs32(sb, 52, be);
        if (fsize != 512 && fsize != 1024 && fsize != 2048 && fsize != 4096)
            return 1;
        if (verbose > 1 && disk != nullptr && partition != nullptr)
            log_info("\nUFS Marker at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        return 0;
    case UFS2_MAGIC_LE:
    case UFS2_MAGIC_BE:
        if (ufs64(sb, 1080, be) == 0)
            return 1;
        fsize = ufs32(sb, 52, be);
        if (fsize != 512 && fsize != 1024 && fsize != 2048 && fsize != 4096)
            return 1;
        if (verbose > 1 && disk != nullptr && partition != nullptr)
            log_info("\nUFS2 Marker at %u/%u/%u\n", FS_CHS(disk, partition->part_offset));
        return 0;
    default:
        return 1;
    }
}

void set_ufs_info(const struct ufs_super_block *sb, partition_t *partition) {
    const int be = ufs_is_be(sb);
    partition->fsname[0] = '\0';
    partition->info[0] = '\0';
    // blocksize receives fs_fsize, the fragment size, which is also the unit the file system's
    // size is counted in.
    partition->blocksize = ufs32(sb, 52, be);
    if (ufs_is_v2(sb)) {
        partition->upart_type = be ? UP_UFS2 : UP_UFS2_LE;
        snprintf(partition->info, sizeof(partition->info), "UFS2 blocksize=%u", partition->blocksize);
        set_part_name(partition, fs_str(sb, 468), 512);
    } else {
        partition->upart_type = be ? UP_UFS : UP_UFS_LE;
        snprintf(partition->info, sizeof(partition->info), "UFS1 blocksize=%u", partition->blocksize);
        set_part_name(partition, fs_str(sb, 212), 512);
    }
}

int check_ufs(disk_t *disk, partition_t *partition, const int verbose) {
    // 2048 bytes are enough for the furthest field used here, the magic, which ends at byte 1375.
    unsigned char *buffer = fs_read_block(disk, 2048, partition->part_offset + UFS_SUPER_OFFSET, 0);
    if (buffer == nullptr)
        return 1;
    const struct ufs_super_block *sb = reinterpret_cast<const struct ufs_super_block *>(buffer);
    const int res = test_ufs(disk, sb, partition, verbose);
    if (res == 0)
        set_ufs_info(sb, partition);
    free(buffer);
    return res;
}

int recover_ufs(disk_t *disk, const struct ufs_super_block *sb, partition_t *partition, const int verbose,
                const int dump_ind) {
    if (test_ufs(disk, sb, partition, verbose) != 0)
        return 1;
    if (dump_ind != 0) {
        log_info("recover_ufs\n");
        dump_log(sb, 1377);
    }
    if (partition == nullptr)
        return 0;
    const int be = ufs_is_be(sb);
    set_ufs_info(sb, partition);
    // The size is counted in fragments: 1000000 fragments of 2048 bytes make 2048000000 bytes.
    // Holding fsize in 64 bits makes the products below 64-bit as well.
    const uint64_t fsize = ufs32(sb, 52, be);
    if (ufs_is_v2(sb))
        partition->part_size = ufs64(sb, 1080, be) * fsize;
    else
        partition->part_size = static_cast<uint64_t>(ufs32(sb, 36, be)) * fsize;
    if (verbose > 1) {
        log_info("fs_size %lu, fs_fsize %lu\n",
                 static_cast<unsigned long>(ufs_is_v2(sb) ? ufs64(sb, 1080, be) : ufs32(sb, 36, be)),
                 static_cast<unsigned long>(fsize));
        log_info("fs_sblkno %lu\n", static_cast<unsigned long>(ufs32(sb, 8, be)));
        if (ufs_is_v2(sb))
            log_info("fs_sblockloc %llu\n", static_cast<unsigned long long>(ufs64(sb, 1000, be)));
    }
    // The last mount point selects the Sun and GPT types. It is compared through fsname, so
    // set_ufs_info has to run first. Another path, such as /opt, or an empty name gets Sun type 2,
    // as for the root, but the GPT type for home.
    if (strcmp(partition->fsname, "/") == 0) {
        partition->part_type_sun = 2;
        partition->part_type_gpt = FS_GPT_SOLARIS_ROOT;
    } else if (strcmp(partition->fsname, "/var") == 0) {
        partition->part_type_sun = 7;
        partition->part_type_gpt = FS_GPT_SOLARIS_VAR;
    } else if (strcmp(partition->fsname, "/usr") == 0) {
        partition->part_type_sun = 4;
        partition->part_type_gpt = FS_GPT_SOLARIS_USR;
    } else if (strcmp(partition->fsname, "/export/home") == 0) {
        partition->part_type_sun = 8;
        partition->part_type_gpt = FS_GPT_SOLARIS_HOME;
    } else {
        partition->part_type_sun = 2;
        partition->part_type_gpt = FS_GPT_SOLARIS_HOME;
    }
    return 0;
}
