// analyse.cpp - the file-system probes and the Linux data check.
#include "table/analyse.h"

#include <cstring>

#include "disk/hdaccess.h"
#include "core/log.h"

namespace {

// Looks for file systems at fixed distances from a candidate's start. Types 0, 1 and 2 examine
// bytes the caller has already read, while the others load their own region into the caller's
// buffer, overwriting what it held. A cheap test of magic or version bytes precedes the
// recognisers, which return 0 for success; the probes turn that into 1. check_linux keeps the
// recognisers' convention instead and runs checks on an existing partition until one returns 0.
uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char *p)
{
    // Each byte is widened before shifting, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint64_t le64(const unsigned char *p) { return (uint64_t)le32(p) | ((uint64_t)le32(p + 4) << 32); }
uint16_t be16(const unsigned char *p) { return (uint16_t)((p[0] << 8) | p[1]); }

unsigned long lba_of(const disk_t *disk, const partition_t *partition)
{
    return (unsigned long)(partition->part_offset / disk_sector_size(disk));
}

// Reads count bytes at part_offset + delta into buffer; -1 when short.
int probe_read(disk_t *disk, const partition_t *partition, unsigned char *buffer,
               const uint32_t count, const uint64_t delta)
{
    return disk->pread(disk, buffer, count, partition->part_offset + delta) == (int)count ? 0 : -1;
}

int ufs_magic(const uint32_t magic)
{
    // The last two values are the first two with their bytes reversed, so a superblock of either
    // byte order passes: 00 01 19 54 becomes 54 19 01 00.
    return magic == 0x00011954 || magic == 0x19540119 || magic == 0x54190100 || magic == 0x19015419;
}

} // namespace

int search_type_0(const unsigned char *buffer, disk_t *disk, partition_t *partition,
                  const int verbose, const int dump_ind)
{
    if (verbose > 2)
        log_trace("search_type_0 lba=%lu\n", lba_of(disk, partition));
    // All four kinds here need the closing bytes 55 AA, so their absence settles the matter
    // without calling a recogniser.
    if (le16(buffer + 510) != 0xAA55)
        return 0;
    // The order decides ties: the first recogniser to accept the sector wins and the later ones
    // never see it.
    if (recover_FAT(disk, (const struct fat_boot_sector *)buffer, partition, verbose, dump_ind, 0) == 0)
        return 1;
    if (recover_exFAT(disk, (const struct exfat_super_block *)buffer, partition) == 0)
        return 1;
    if (recover_HPFS(disk, (const struct fat_boot_sector *)buffer, partition, verbose) == 0)
        return 1;
    if (recover_NTFS(disk, (const struct ntfs_boot_sector *)buffer, partition, verbose, dump_ind, 0) == 0)
        return 1;
    return 0;
}

int search_type_1(const unsigned char *buffer, disk_t *disk, partition_t *partition,
                  const int verbose, const int dump_ind)
{
    // Offsets below count from the second sector; the furthest one tested here, 504 plus 4 bytes,
    // ends at 1020 of the buffer.
    const unsigned char *sb = buffer + 512;
    if (verbose > 2)
        log_trace("search_type_1 lba=%lu\n", lba_of(disk, partition));
    if (le32(sb) == 0x82564557 && le32(sb + 132) == 0x82564557 &&
        recover_BSD(disk, (const struct disklabel *)sb, partition, verbose, dump_ind) == 0)
        return 1;
    if (le32(sb + 32) == 0x42465331 &&
        recover_BeFS(disk, (const struct disk_super_block *)sb, partition, dump_ind) == 0)
        return 1;
    if (le32(sb) == 0x28CD3D45 &&
        recover_cramfs(disk, (const struct cramfs_super *)sb, partition, verbose, dump_ind) == 0)
        return 1;
    if ((le32(sb + 504) == 0xFD187E20 || le32(sb + 504) == 0x207E18FD) &&
        recover_sysv(disk, (const struct sysv4_super_block *)sb, partition, verbose, dump_ind) == 0)
        return 1;
    // Taken as bytes, the two words spell "LVM2 001".
    if (le32(sb + 24) == 0x324D564C && le32(sb + 28) == 0x31303020 &&
        recover_LVM2(disk, sb, partition, verbose, dump_ind) == 0)
        return 1;
    if (le32(sb + 12) == 0x600DDEEE &&
        recover_sun_i386(disk, (const struct sun_partition_i386 *)sb, partition, verbose, dump_ind) == 0)
        return 1;
    return 0;
}

int search_type_2(const unsigned char *buffer, disk_t *disk, partition_t *partition,
                  const int verbose, const int dump_ind)
{
    const unsigned char *sb = buffer + 1024;
    if (verbose > 2)
        log_trace("search_type_2 lba=%lu\n", lba_of(disk, partition));
    // HFS stores its signature big-endian as the bytes 42 44, so this little-endian read gives
    // 0x4442 rather than 0x4244.
    if (le16(sb) == 0x4442 &&
        recover_HFS(disk, (const struct hfs_mdb *)sb, partition, verbose, dump_ind, 0) == 0)
        return 1;
    const uint16_t version = be16(sb + 2);
    // Only the version is tested here, 4 for HFS+ and 5 for HFSX, so it is left to recover_HFSP to
    // reject blocks that merely hold that number.
    if ((version == 4 || version == 5) &&
        recover_HFSP(disk, (const struct hfsp_vh *)sb, partition, verbose, dump_ind, 0) == 0)
        return 1;
    return 0;
}

int search_type_8(unsigned char *buffer, disk_t *disk, partition_t *partition,
                  const int verbose, const int dump_ind)
{
    if (verbose > 2)
        log_trace("search_type_8 lba=%lu\n", lba_of(disk, partition));
    if (probe_read(disk, partition, buffer, 4096, 4096) != 0)
        return -1;
    if (le32(buffer + 4) != 1)
        return 0;
    // Both values are saved before recover_MD runs, because it is given the record and may change
    // part_offset, while the move below must start from the probed position.
    const uint64_t super_offset = le64(buffer + 144);
    const uint64_t where = partition->part_offset;
    if (recover_MD(disk, (const struct mdp_superblock_s *)buffer, partition, verbose, dump_ind) != 0)
        return 0;
    // The superblock is super_offset sectors into its member device, which therefore starts
    // (8 - super_offset) sectors from here; one that would start before the disk is not one.
    if (super_offset > 8 && (super_offset - 8) > where / 512)
        return 0;
    // With the probe at 1048576, a super_offset of 8 leaves the start unchanged, 0 moves it to
    // 1052672 and 16 moves it back to 1044480. The guard above keeps the subtraction from wrapping
    // below zero.
    partition->part_offset = where + 4096 - super_offset * 512;
    return 1;
}

int search_type_16(unsigned char *buffer, disk_t *disk, partition_t *partition,
                   const int verbose, const int dump_ind)
{
    if (verbose > 2)
        log_trace("search_type_16 lba=%lu\n", lba_of(disk, partition));
    if (probe_read(disk, partition, buffer, 1536, 8192) != 0)
        return -1;
    if (ufs_magic(le32(buffer + 1372)) &&
        recover_ufs(disk, (const struct ufs_super_block *)buffer, partition, verbose, dump_ind) == 0)
        return 1;
    if (le64(buffer) == 0x2F5B007B10CULL &&
        recover_ZFS(disk, (const struct vdev_boot_header *)buffer, partition, verbose, dump_ind) == 0)
        return 1;
    return 0;
}

int search_type_64(unsigned char *buffer, disk_t *disk, partition_t *partition,
                   const int verbose, const int dump_ind)
{
    if (verbose > 2)
        log_trace("search_type_64 lba=%lu\n", lba_of(disk, partition));
    // The read starts one sector early, 32256 + 512 = 32768, which is why the superblock is taken
    // from buffer + 512.
    if (probe_read(disk, partition, buffer, 1536, 32256) != 0)
        return -1;
    if (memcmp(buffer + 512, "JFS1", 4) == 0 &&
        recover_JFS(disk, (const struct jfs_superblock *)(buffer + 512), partition, verbose, dump_ind) == 0)
        return 1;
    return 0;
}

int search_type_128(unsigned char *buffer, disk_t *disk, partition_t *partition,
                    const int verbose, const int dump_ind)
{
    const unsigned char *sb = buffer + 1024;
    if (verbose > 2)
        log_trace("search_type_128 lba=%lu\n", lba_of(disk, partition));
    // 64512 + 1024 = 65536, so sb is the block 64 KiB into the partition; 5632 bytes leave 4608
    // from there on.
    if (probe_read(disk, partition, buffer, 5632, 64512) != 0)
        return -1;
    // The "ReIs" prefix at 52 covers the version 3 spellings, while at 0 it must be followed by
    // the bytes "Er4" and a zero, the Reiser4 signature.
    if ((memcmp(sb + 52, "ReIs", 4) == 0 ||
         (memcmp(sb, "ReIs", 4) == 0 && le32(sb + 4) == 0x00347245)) &&
        recover_rfs(disk, (const struct reiserfs_super_block *)sb, partition, verbose, dump_ind) == 0)
        return 1;
    if (ufs_magic(le32(sb + 1372)) &&
        recover_ufs(disk, (const struct ufs_super_block *)sb, partition, verbose, dump_ind) == 0)
        return 1;
    if (memcmp(sb + 64, "_BHRfS_M", 8) == 0 &&
        recover_btrfs(disk, (const struct btrfs_super_block *)sb, partition, verbose, dump_ind) == 0)
        return 1;
    // GFS2 stores this number big-endian as 01 16 19 70, so it appears reversed in a little-endian
    // read.
    if (le32(sb) == 0x70191601 &&
        recover_gfs2(disk, (const struct gfs2_sb *)sb, partition, dump_ind) == 0)
        return 1;
    return 0;
}

int search_type_2048(unsigned char *buffer, disk_t *disk, partition_t *partition,
                     const int verbose, const int dump_ind)
{
    if (verbose > 2)
        log_trace("search_type_2048 lba=%lu\n", lba_of(disk, partition));
    if (probe_read(disk, partition, buffer, 1024, 1048576) != 0)
        return -1;
    if (le32(buffer) == 0xC001D00D &&
        recover_VMFS(disk, (const struct vmfs_volume *)buffer, partition, verbose, dump_ind) == 0)
        return 1;
    return 0;
}

// Reads at part_offset itself, so the caller must have pointed the partition at the suspected
// backup sector first. The closing 1 passed to recover_FAT is what differs from the call in
// search_type_0.
int search_FAT_backup(unsigned char *buffer, disk_t *disk, partition_t *partition,
                      const int verbose, const int dump_ind)
{
    if (probe_read(disk, partition, buffer, 512, 0) != 0)
        return -1;
    if (le16(buffer + 510) == 0xAA55 &&
        recover_FAT(disk, (const struct fat_boot_sector *)buffer, partition, verbose, dump_ind, 1) == 0)
        return 1;
    return 0;
}

int search_exFAT_backup(unsigned char *buffer, disk_t *disk, partition_t *partition)
{
    if (probe_read(disk, partition, buffer, 512, 0) != 0)
        return -1;
    if (le16(buffer + 510) == 0xAA55 &&
        recover_exFAT(disk, (const struct exfat_super_block *)buffer, partition) == 0)
        return 1;
    return 0;
}

int search_NTFS_backup(unsigned char *buffer, disk_t *disk, partition_t *partition,
                       const int verbose, const int dump_ind)
{
    if (probe_read(disk, partition, buffer, 512, 0) != 0)
        return -1;
    if (le16(buffer + 510) == 0xAA55 &&
        recover_NTFS(disk, (const struct ntfs_boot_sector *)buffer, partition, verbose, dump_ind, 1) == 0)
        return 1;
    return 0;
}

int search_HFS_backup(unsigned char *buffer, disk_t *disk, partition_t *partition,
                      const int verbose, const int dump_ind)
{
    // The volume header is expected at the partition offset here, not 1024 bytes in as in
    // search_type_2, so the tests start at buffer itself.
    if (probe_read(disk, partition, buffer, 1024, 0) != 0)
        return -1;
    if (le16(buffer) == 0x4442 &&
        recover_HFS(disk, (const struct hfs_mdb *)buffer, partition, verbose, dump_ind, 1) == 0) {
        snprintf(partition->info, sizeof(partition->info), "HFS found using backup sector!");
        return 1;
    }
    const uint16_t version = be16(buffer + 2);
    if ((version == 4 || version == 5) &&
        recover_HFSP(disk, (const struct hfsp_vh *)buffer, partition, verbose, dump_ind, 1) == 0) {
        snprintf(partition->info, sizeof(partition->info), "HFS+ found using backup sector!");
        return 1;
    }
    return 0;
}

int check_linux(disk_t *disk, partition_t *partition, const int verbose)
{
    // The chain stops at the first 0, so a later check never touches a partition that an earlier
    // one claimed.
    if (check_JFS(disk, partition) == 0 || check_rfs(disk, partition, verbose) == 0 ||
        check_EXT2(disk, partition, verbose) == 0 || check_cramfs(disk, partition, verbose) == 0 ||
        check_xfs(disk, partition, verbose) == 0 || check_LUKS(disk, partition) == 0 ||
        check_btrfs(disk, partition) == 0 || check_gfs2(disk, partition) == 0 ||
        check_ZFS(disk, partition) == 0)
        return 0;
    return 1;
}
