// partnone.cpp - the whole-disk handler.
#include "table/partnone.h"

#include <cstdlib>
#include <cstring>

#include "table/analyse.h"
#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "core/intrf.h"
#include "disk/log_part.h"

namespace {

// Treats a disk as a single partition and finds out what it holds by trying recognisers at fixed
// offsets until one succeeds. read_part_none looks for an md member first, then calls
// probe_whole_disk, which works from the boot area towards the backup copies and resets the shared
// record between attempts. Whatever was recognised, the record is then stretched over the whole
// disk, checked and returned as a one-element list. The kind in upart_type links the steps: the
// recognisers set it, check_part_none dispatches on it and the name table translates it.
struct systypes {
    unsigned int part_type;
    const char *name;
};

// Kept in this order (by name, "Unknown" among the U rows); the lookup is by value.
const struct systypes none_sys_types[] = {
    {UP_BEOS, "BeFS"}, {UP_BTRFS, "btrfs"}, {UP_CRAMFS, "CramFS"}, {UP_EXT2, "ext2"},
    {UP_EXT3, "ext3"}, {UP_EXT4, "ext4"}, {UP_EXFAT, "exFAT"}, {UP_FAT12, "FAT12"},
    {UP_FAT16, "FAT16"}, {UP_FAT32, "FAT32"}, {UP_FREEBSD, "FreeBSD"}, {UP_GFS2, "GFS2"},
    {UP_HFS, "HFS"}, {UP_HFSP, "HFS+"}, {UP_HFSX, "HFSX"}, {UP_HPFS, "HPFS"}, {UP_ISO, "ISO"},
    {UP_JFS, "JFS"}, {UP_LINSWAP, "Linux SWAP"}, {UP_LINSWAP2, "Linux SWAP 2"},
    {UP_LINSWAP_8K, "Linux SWAP"}, {UP_LINSWAP2_8K, "Linux SWAP 2"},
    {UP_LINSWAP2_8KBE, "Linux SWAP 2"}, {UP_LUKS, "Linux LUKS"}, {UP_LVM, "Linux LVM"},
    {UP_LVM2, "Linux LVM2"}, {UP_MD, "Linux md 0.9 RAID"}, {UP_MD1, "Linux md 1.x RAID"},
    {UP_NETWARE, "Netware"}, {UP_NTFS, "NTFS"}, {UP_OPENBSD, "OpenBSD"},
    {UP_OS2MB, "OS2 Multiboot"}, {UP_ReFS, "ReFS"}, {UP_RFS, "ReiserFS 3.5"},
    {UP_RFS2, "ReiserFS 3.6"}, {UP_RFS3, "ReiserFS 3.x"}, {UP_RFS4, "ReiserFS 4"},
    {UP_SUN, "Sun"}, {UP_SYSV4, "SysV 4"}, {UP_UFS, "UFS"}, {UP_UFS2, "UFS 2"},
    {UP_UFS_LE, "UFS - Little Endian"}, {UP_UFS2_LE, "UFS 2 - Little Endian"},
    {UP_UNK, "Unknown"}, {UP_VMFS, "VMFS"}, {UP_WBFS, "WBFS"}, {UP_XFS, "XFS"},
    {UP_XFS2, "XFS 2"}, {UP_XFS3, "XFS 3"}, {UP_XFS4, "XFS 4"}, {UP_XFS5, "XFS 5"},
    {UP_ZFS, "ZFS"}, {0, NULL}};
// Adding or removing a row means changing this count as well; the closing row stops the lookup in
// get_partition_typename_none.
static_assert(sizeof(none_sys_types) / sizeof(none_sys_types[0]) == 53,
              "52 named rows and the closing row");

list_part_t *init_part_order_none(const disk_t *disk, list_part_t *list_part)
{
    (void)disk;
    // There is nothing to number: read_part_none gives its one partition the fixed order 255.
    return list_part;
}

// The status stays as it is, because the single partition is meant to remain primary.
void set_next_status_none(const disk_t *disk, partition_t *partition)
{
    (void)disk;
    (void)partition;
}

int test_structure_none(const list_part_t *list_part)
{
    (void)list_part;
    // One partition cannot overlap another, so the structure is accepted without looking at the
    // list.
    return 0;
}

unsigned int get_part_type_none(const partition_t *partition)
{
    return partition->upart_type;
}

int set_part_type_none(partition_t *partition, unsigned int part_type)
{
    // Any value is taken and 0 returned, with no range test, unlike the Apple and Sun setters.
    partition->upart_type = (upart_type_t)part_type;
    return 0;
}

void init_structure_none(const disk_t *disk, list_part_t *list_part, const int verbose)
{
    (void)disk;
    (void)verbose;
    for (list_part_t *element = list_part; element != NULL; element = element->next)
        element->part->status = STATUS_PRIM;
}

int is_part_known_none(const partition_t *partition)
{
    (void)partition;
    return 1;
}

uint16_t le16_at(const unsigned char *buffer, const unsigned int pos)
{
    // The low byte comes first, so the bytes 55 AA give 0xAA55. The buffer must hold pos + 2
    // bytes.
    return (uint16_t)(buffer[pos] | (buffer[pos + 1] << 8));
}

// Reads count bytes at offset into buffer; true when all came.
bool read_full(disk_t *disk, unsigned char *buffer, const uint32_t count, const uint64_t offset)
{
    // A short read counts as a failure just like an error does, so callers never go on with a
    // partly filled block.
    return disk->pread(disk, buffer, count, offset) == (int)count;
}

// This is the largest read made below, so one buffer serves every probe.
constexpr uint32_t probe_size = 8192;

// Steps 3 to 12 of the whole-disk read; 1 at the first hit.
int probe_whole_disk(disk_t *disk, partition_t *partition, unsigned char *buffer, const int verbose)
{
    const uint32_t ss = disk_sector_size(disk);
    // Every probe starts from a clean record: a recogniser that failed half-way may have
    // changed it already.
    auto reset_record = [&](const uint64_t offset) {
        // The reset comes before the offset is set, since it would otherwise undo it. The buffer
        // is left alone, which lets several recognisers look at the same data.
        partition_reset(partition, &arch_none);
        partition->part_offset = offset;
    };
    auto reset = [&](const uint64_t offset) {
        reset_record(offset);
        // Clearing the buffer keeps bytes of an earlier location from being taken for data of the
        // new one.
        memset(buffer, 0, probe_size);
    };
    reset(0);
    const bool first_complete = read_full(disk, buffer, probe_size, 0);
    // Only this recogniser requires the full 8192 bytes; the next two run even after a short read,
    // which matters on very small disks.
    if (first_complete && search_type_2(buffer, disk, partition, verbose, 0) == 1)
        return 1;
    // Only the record is reset here and before the following probe, because both examine the block
    // already read from offset 0.
    reset_record(0);
    if (search_type_1(buffer, disk, partition, verbose, 0) == 1)
        return 1;
    reset_record(0);
    if (search_type_0(buffer, disk, partition, verbose, 0) == 1)
        return 1;
    // No read follows: the recogniser gets a cleared buffer together with the disk.
    reset(0);
    if (search_type_8(buffer, disk, partition, verbose, 0) == 1)
        return 1;
    reset(0);
    if (read_full(disk, buffer, 1536, 8192) && search_type_16(buffer, disk, partition, verbose, 0) == 1)
        return 1;
    reset(0);
    // The read starts one 512-byte sector before 32768, where an ISO 9660 volume descriptor lies;
    // that is why the descriptor is taken from buffer + 512 below.
    if (read_full(disk, buffer, 1536, 32256)) {
        if (search_type_64(buffer, disk, partition, verbose, 0) == 1)
            return 1;
        // The recogniser that just failed may have altered the record or the buffer, so both are
        // reset and the same area is read again.
        reset(0);
        if (read_full(disk, buffer, 1536, 32256) &&
            recover_ISO((const struct iso_primary_descriptor *)(buffer + 512), partition) == 0)
            return 1;
    }
    reset(0);
    if (read_full(disk, buffer, 5632, 64512) && search_type_128(buffer, disk, partition, verbose, 0) == 1)
        return 1;
    reset(0);
    if (search_type_2048(buffer, disk, partition, verbose, 0) == 1)
        return 1;
    // FAT32 customarily keeps its backup boot sector in sector 6, which is byte 3072 with 512-byte
    // sectors.
    reset(3072);
    if (search_FAT_backup(buffer, disk, partition, verbose, 0) == 1)
        return 1;
    // The exFAT backup boot region begins at sector 12: byte 6144 with 512-byte sectors, 49152
    // with 4096-byte ones.
    reset((uint64_t)12 * ss);
    if (search_exFAT_backup(buffer, disk, partition) == 1)
        return 1;
    // The guard keeps the subtraction from wrapping on a disk of one sector or less.
    if (disk->disk_size > ss) {
        reset(disk->disk_size - ss);
        // The record starts out at the last sector, so offset 0 after a hit means the volume was
        // traced back to the start of the disk. A hit with another offset belongs to something
        // smaller than the whole disk and is passed over.
        if (search_NTFS_backup(buffer, disk, partition, verbose, 0) == 1 && partition->part_offset == 0)
            return 1;
    }
    for (unsigned int n = 0; n < 3; n++) {
        const uint64_t block = (uint64_t)1024 << n;
        // A group spans 8 * block blocks, so group 3 starts at 3 * 8 * block * block bytes. That
        // gives 100663296 for 2048-byte blocks and 402653184 for 4096-byte ones; with 1024-byte
        // blocks the groups start at block 1, hence 25165824 + 1024.
        const uint64_t offset = block * block * 24 + (n == 0 ? 1024 : 0);
        reset(offset);
        if (!read_full(disk, buffer, 1024, offset))
            continue;
        partition->part_offset = offset;
        // The field at 90 is the superblock's own group number: zero would mean a primary
        // superblock, which cannot belong to a file system starting at offset 0 when found here.
        // The magic at 56 is tested before the costlier recovery, which must also bring the offset
        // back to 0.
        if (le16_at(buffer, 90) != 0 && le16_at(buffer, 56) == 0xEF53 &&
            recover_EXT2(disk, (const struct ext2_super_block *)buffer, partition, 0, 0) == 0 &&
            partition->part_offset == 0)
            return 1;
    }
    return 0;
}

} // namespace

const char *get_partition_typename_none(const partition_t *partition)
{
    // Several kinds share a name, such as the "Linux SWAP" rows, so a name cannot be turned back
    // into one kind.
    for (const struct systypes *row = none_sys_types; row->name != NULL; row++)
        if (row->part_type == (unsigned int)partition->upart_type)
            return row->name;
    return NULL;
}

int get_geometry_from_nonembr(const unsigned char *buffer, const int verbose,
                              CHSgeometry_t *geometry)
{
    (void)verbose;
    const unsigned int sectors = le16_at(buffer, 24);
    const unsigned int heads = le16_at(buffer, 26);
    const unsigned int bytes = le16_at(buffer, 11);
    // The geometry is changed only when every field passes, so a caller's earlier values survive a
    // foreign sector. The cylinder count is not touched, and the buffer must hold 512 bytes.
    if (le16_at(buffer, 510) == 0xAA55 && sectors >= 1 && sectors <= 63 && heads >= 1 &&
        heads <= 255 && bytes != 0 && bytes % 512 == 0) {
        geometry->sectors_per_head = sectors;
        geometry->heads_per_cylinder = heads;
        geometry->bytes_per_sector = bytes;
    }
    return 0;
}

int check_part_none(disk_t *disk, const int verbose, partition_t *partition,
                    const int saveheader)
{
    (void)saveheader;
    int ret = 0;
    // There is no default case: a kind not named here leaves ret at 0 and so passes as good.
    switch (partition->upart_type) {
    case UP_BEOS: ret = check_BeFS(disk, partition); break;
    case UP_BTRFS: ret = check_btrfs(disk, partition); break;
    case UP_CRAMFS: ret = check_cramfs(disk, partition, verbose); break;
    case UP_EXFAT: ret = check_exFAT(disk, partition); break;
    case UP_EXT2: case UP_EXT3: case UP_EXT4: ret = check_EXT2(disk, partition, verbose); break;
    case UP_FAT12: case UP_FAT16: case UP_FAT32: ret = check_FAT(disk, partition, verbose); break;
    case UP_FATX: ret = check_FATX(disk, partition); break;
    case UP_FREEBSD: ret = check_BSD(disk, partition, verbose, 8); break;
    case UP_GFS2: ret = check_gfs2(disk, partition); break;
    case UP_HFS: ret = check_HFS(disk, partition, verbose); break;
    case UP_HFSP: case UP_HFSX: ret = check_HFSP(disk, partition, verbose); break;
    case UP_HPFS: ret = check_HPFS(disk, partition, verbose); break;
    case UP_ISO: ret = check_ISO(disk, partition); break;
    case UP_JFS: ret = check_JFS(disk, partition); break;
    case UP_LINSWAP: case UP_LINSWAP2: case UP_LINSWAP_8K: case UP_LINSWAP2_8K:
    case UP_LINSWAP2_8KBE: ret = check_Linux_SWAP(disk, partition); break;
    case UP_LUKS: ret = check_LUKS(disk, partition); break;
    case UP_LVM: ret = check_LVM(disk, partition, verbose); break;
    case UP_LVM2: ret = check_LVM2(disk, partition, verbose); break;
    case UP_MD: case UP_MD1:
        ret = check_MD(disk, partition, verbose);
        // The reason is added to the screen text here, because the return value alone would not
        // tell the user what failed.
        if (ret != 0)
            screen_buffer_add("Invalid RAID superblock\n");
        break;
    case UP_NETWARE: ret = check_netware(disk, partition); break;
    case UP_NTFS:
        ret = check_NTFS(disk, partition, verbose, 0);
        if (ret != 0)
            screen_buffer_add("Invalid NTFS boot\n");
        break;
    case UP_OPENBSD: ret = check_BSD(disk, partition, verbose, 16); break;
    case UP_OS2MB: ret = check_OS2MB(disk, partition, verbose); break;
    case UP_ReFS: ret = check_ReFS(disk, partition); break;
    case UP_RFS: case UP_RFS2: case UP_RFS3: case UP_RFS4: ret = check_rfs(disk, partition, verbose); break;
    case UP_SUN: ret = check_sun_i386(disk, partition, verbose); break;
    case UP_SYSV4: ret = check_sysv(disk, partition, verbose); break;
    case UP_UFS: case UP_UFS2: case UP_UFS_LE: case UP_UFS2_LE: ret = check_ufs(disk, partition, verbose); break;
    case UP_VMFS: ret = check_VMFS(disk, partition); break;
    case UP_WBFS: ret = check_WBFS(disk, partition); break;
    case UP_XFS: case UP_XFS2: case UP_XFS3: case UP_XFS4: case UP_XFS5: ret = check_xfs(disk, partition, verbose); break;
    case UP_ZFS: ret = check_ZFS(disk, partition); break;
    case UP_UNK: case UP_EXTENDED: ret = 0; break;
    }
    return ret;
}

list_part_t *read_part_none(disk_t *disk, const int verbose, const int saveheader)
{
    partition_t *partition = partition_new(&arch_none);
    partition->part_size = disk->disk_size;
    unsigned char *buffer = (unsigned char *)MALLOC(probe_size);
    // An md member goes first and skips the other probes, so a mirrored disk is not reported as
    // the file system stored inside the array.
    int found = recover_MD_from_partition(disk, partition, verbose) == 0;
    if (!found) {
        found = probe_whole_disk(disk, partition, buffer, verbose);
        // After a complete miss, the traces of the last failed probe are removed before the record
        // is used.
        if (!found)
            partition_reset(partition, &arch_none);
    }
    free(buffer);
    // A recogniser may have set the offset and size from the file system's own fields; the record
    // must cover the disk whatever they said.
    partition->part_offset = 0;
    partition->part_size = disk->disk_size;
    partition->order = 255;
    partition->status = STATUS_PRIM;
    // Messages left by failed probes are dropped, so the screen shows only those of the check that
    // follows.
    screen_buffer_reset();
    // The check goes through the handler currently set on the disk, which need not be arch_none.
    if (disk->arch != NULL && disk->arch->check_part != NULL)
        disk->arch->check_part(disk, verbose, partition, saveheader);
    aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
    int insert_error = 0;
    return insert_new_partition(NULL, partition, 0, &insert_error);
}

// Entries match the fields of arch_fnct_t by position. The null after read_part_none means that
// this handler offers no writing.
const arch_fnct_t arch_none = {
    "None",
    "partition_none",
    NULL,
    read_part_none,
    NULL,
    init_part_order_none,
    get_geometry_from_nonembr,
    check_part_none,
    NULL,
    set_next_status_none,
    set_next_status_none,
    test_structure_none,
    get_part_type_none,
    set_part_type_none,
    init_structure_none,
    NULL,
    get_partition_typename_none,
    is_part_known_none,
};
