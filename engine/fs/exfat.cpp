// exfat.cpp - exFAT boot sector recogniser and cluster helpers.
#include "fs/exfat.h"

#include <cstdio>
#include <cstring>

#include "disk/hdaccess.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/partnone.h"

// Recognises an exFAT boot sector, describes its volume and turns cluster numbers into disk
// positions. The sector and cluster sizes are stored as powers of two, so check_exFAT and
// recover_exFAT accept a sector only when test_exFAT knows it and exfat_shifts_valid finds both
// shifts usable. recover_exFAT also moves the partition start back when the sector turns out to be
// the backup copy. The cluster helpers check the shifts again and so can be called on their own.
int test_exFAT(const struct exfat_super_block *exfat_header)
{
    if (exfat_header->signature != 0xAA55 || memcmp(exfat_header->oem_id, "EXFAT   ", 8) != 0)
        return 1;
    return 0;
}

// The second limit is on the sum of both shifts: 9 + 16 = 25 is the largest cluster, 32 MiB, while
// 12 + 14 = 26 is refused.
int exfat_shifts_valid(const struct exfat_super_block *exfat_header)
{
    // Sectors of 512 to 4096 bytes, clusters of at most 32 MiB: every shift below stays
    // far inside 64 bits and every cluster fits a 32-bit read.
    return exfat_header->blocksize_bits >= 9 && exfat_header->blocksize_bits <= 12 &&
           exfat_header->blocksize_bits + exfat_header->block_per_clus_bits <= 25;
}

// The caller must have checked the shifts and settled sb_offset, which picks the wording of the
// info text.
void set_exFAT_info(partition_t *partition, const struct exfat_super_block *exfat_header)
{
    partition->fsname[0] = '\0';
    partition->upart_type = UP_EXFAT;
    partition->blocksize = 1u << (exfat_header->blocksize_bits + exfat_header->block_per_clus_bits);
    snprintf(partition->info, sizeof(partition->info),
             partition->sb_offset != 0 ? "exFAT found using backup sector, blocksize=%u"
                                       : "exFAT, blocksize=%u",
             partition->blocksize);
}

int check_exFAT(disk_t *disk, partition_t *partition)
{
    unsigned char buffer[512];
    // A short read counts as a failure, as the signature lies in the last two bytes.
    if (disk->pread(disk, buffer, sizeof(buffer), partition->part_offset) != (int)sizeof(buffer))
        return 1;
    const struct exfat_super_block *eh = (const struct exfat_super_block *)buffer;
    if (test_exFAT(eh) != 0 || !exfat_shifts_valid(eh))
        return 1;
    set_exFAT_info(partition, eh);
    return 0;
}

int recover_exFAT(const disk_t *disk, const struct exfat_super_block *eh, partition_t *partition)
{
    if (test_exFAT(eh) != 0 || !exfat_shifts_valid(eh))
        return 1;
    const uint32_t ss = disk_sector_size(disk);
    const uint64_t boot_region = (uint64_t)EXFAT_BOOT_REGION_SECTORS << eh->blocksize_bits;
    partition->sborg_offset = 0;
    partition->sb_size = (uint32_t)boot_region;
    partition->part_type_i386 = P_NTFS;
    partition->part_type_gpt = GPT_ENT_TYPE_MS_BASIC_DATA;
    partition->part_size = eh->nr_sectors * ss;
    // The backup boot region follows the main one, 12 sectors on. With 512-byte sectors and a
    // volume starting at sector 2048, a copy is found at 1,048,576 + 6144 = 1,054,720 and the
    // start goes back to 1,048,576. On an unpartitioned disk the position alone decides, whatever
    // start sector is recorded.
    if ((eh->start_sector * ss + boot_region == partition->part_offset) ||
        (disk->arch == &arch_none && partition->part_offset == boot_region)) {
        partition->sb_offset = boot_region;
        partition->part_offset -= boot_region;
    }
    // Comes after the backup test, because the info text depends on the sb_offset set there.
    set_exFAT_info(partition, eh);
    return 0;
}

uint64_t exfat_cluster_to_offset(const struct exfat_super_block *eh, const unsigned int cluster)
{
    if (cluster < 2 || !exfat_shifts_valid(eh))
        return 0;
    // Cluster numbers begin at 2. Cluster 5 with 8 sectors per cluster and data from sector 4096
    // is sector 3 * 8 + 4096 = 4120, or byte 2,109,440 with 512-byte sectors. Widening before the
    // shift keeps the high bits.
    return ((((uint64_t)(cluster - 2)) << eh->block_per_clus_bits) + eh->clus_blocknr)
           << eh->blocksize_bits;
}

int exfat_read_cluster(disk_t *disk, const partition_t *partition,
                       const struct exfat_super_block *eh, void *buffer, const unsigned int cluster)
{
    // Refused here because exfat_cluster_to_offset answers 0 for such input, which would read the
    // start of the volume instead.
    if (cluster < 2 || !exfat_shifts_valid(eh))
        return -1;
    const uint32_t size = 1u << (eh->blocksize_bits + eh->block_per_clus_bits);
    // The buffer must hold a whole cluster, up to 32 MiB, and the caller has to compare the result
    // with that size to notice a short read.
    return disk->pread(disk, buffer, size,
                       partition->part_offset + exfat_cluster_to_offset(eh, cluster));
}
