// ntfs.cpp - NTFS boot sector recogniser and MFT record walkers.
#include "fs/ntfs.h"

#include <cstdlib>
#include <cstring>

#include "disk/hdaccess.h"
#include "core/intrf.h"
#include "core/log.h"
#include "disk/log_part.h"
#include "table/parti386.h"
#include "table/partgpt.h"

// Recognises an NTFS boot sector, works out the volume's start, size and name from it, and walks
// the attribute lists of MFT records. Checking and recovering both go through test_NTFS first,
// because the description step relies on the fields it has accepted. That step then reads one MFT
// record from disk and uses the walkers to find the volume name. The walkers keep no state: they
// return pointers into the caller's buffer, which must outlive them.
unsigned int ntfs_sector_size(const struct ntfs_boot_sector *ntfs_header)
{
    return ntfs_header->sector_size[0] | (ntfs_header->sector_size[1] << 8);
}

unsigned int ntfs_mft_record_size(const struct ntfs_boot_sector *ntfs_header)
{
    // Positive: clusters per record; negative n: records of 2^-n bytes.  Only the sizes
    // an NTFS volume can have are accepted, so that no caller allocates or shifts by
    // whatever a damaged sector holds.
    uint64_t size;
    const int cpmr = ntfs_header->clusters_per_mft_record;
    if (cpmr > 0) {
        // With 512-byte sectors, 8 sectors per cluster and a value of 1, the record is 1 * 8 * 512
        // = 4096 bytes. A zero sector size gives 0 and is refused below.
        size = (uint64_t)cpmr * ntfs_header->sectors_per_cluster * ntfs_sector_size(ntfs_header);
    } else {
        // Checked before the shift, so the shift count stays within 8 to 16. A stored -10 gives 1
        // << 10 = 1024 bytes; a stored 0 also comes here and is refused, as 0 is below 8.
        if (-cpmr < 8 || -cpmr > 16)
            return 0;
        size = (uint64_t)1 << -cpmr;
    }
    // A power of two has a single bit set, so size & (size - 1) is 0 for it. Three clusters of 512
    // bytes give 1536, which fails.
    if (size < 256 || size > 65536 || (size & (size - 1)) != 0)
        return 0;
    return (unsigned int)size;
}

int test_NTFS(const disk_t *disk, const struct ntfs_boot_sector *nh, const partition_t *partition,
              const int verbose, const int dump_ind)
{
    // These fields describe a FAT volume and are zero on NTFS, so a FAT boot sector carrying the
    // same end marker is turned away here.
    if (nh->marker != 0xAA55 || nh->reserved != 0 || nh->fats != 0 || nh->dir_entries[0] != 0 ||
        nh->dir_entries[1] != 0 || nh->sectors[0] != 0 || nh->sectors[1] != 0 ||
        nh->fat_length != 0 || nh->total_sect != 0 || memcmp(nh->system_id, "NTFS", 4) != 0 ||
        nh->sectors_nbr == 0)
        return 1;
    switch (nh->sectors_per_cluster) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128:
        break;
    default:
        return 1;
    }
    // set_NTFS_info allocates and reads a record of this size, so a sector without a usable one is
    // refused as a whole.
    if (ntfs_mft_record_size(nh) == 0)
        return 1;
    if (verbose > 0 || dump_ind != 0) {
        CHS_t start;
        offset2CHS(disk, partition->part_offset, &start);
        log_info("NTFS at %u/%u/%u\n", start.cylinder, start.head, start.sector);
    }
    // Differences in geometry and sector size are only reported. The volume may have been
    // formatted while the disk was seen with another geometry, so they don't prove the sector
    // wrong.
    if (nh->heads != disk->geom.heads_per_cylinder) {
        screen_buffer_add("Warning: number of heads/cylinder mismatches %u (NTFS) != %u (HD)\n",
                          nh->heads, disk->geom.heads_per_cylinder);
        log_warning("heads/cylinder %u (NTFS) != %u (HD)\n", nh->heads, disk->geom.heads_per_cylinder);
    }
    if (nh->secs_track != disk->geom.sectors_per_head) {
        screen_buffer_add("Warning: number of sectors per track mismatches %u (NTFS) != %u (HD)\n",
                          nh->secs_track, disk->geom.sectors_per_head);
        log_warning("sect/track %u (NTFS) != %u (HD)\n", nh->secs_track, disk->geom.sectors_per_head);
    }
    if (ntfs_sector_size(nh) != disk->sector_size) {
        screen_buffer_add("Warning: number of bytes per sector mismatches %u (NTFS) != %u (HD)\n",
                          ntfs_sector_size(nh), disk->sector_size);
        log_warning("Warning: number of bytes per sector mismatches %u (NTFS) != %u (HD)\n",
                    ntfs_sector_size(nh), disk->sector_size);
    }
    // A part_size of 0 skips the size check, which lets a boot sector be tested before the
    // partition's size is known.
    if (partition->part_size != 0) {
        const uint64_t part_sectors = partition->part_size / disk_sector_size(disk);
        // The stored count leaves out the volume's last sector, hence the + 1: a count of 2047
        // with 512-byte sectors needs 2048 * 512 = 1048576 bytes. A larger partition passes; a
        // smaller one is refused.
        const uint64_t needed = (nh->sectors_nbr + 1) * ntfs_sector_size(nh);
        if (partition->part_size < needed) {
            screen_buffer_add("Error: size boot_sector %lu > partition %lu\n",
                              (unsigned long)(nh->sectors_nbr + 1), (unsigned long)part_sectors);
            log_error("Error: size boot_sector %lu > partition %lu\n",
                      (unsigned long)(nh->sectors_nbr + 1), (unsigned long)part_sectors);
            return 1;
        }
        if (verbose > 0 && part_sectors != nh->sectors_nbr + 1)
            log_info("Info: size boot_sector %lu, partition %lu\n",
                     (unsigned long)(nh->sectors_nbr + 1), (unsigned long)part_sectors);
    }
    return 0;
}

int log_ntfs_info(const struct ntfs_boot_sector *nh)
{
    log_info("filesystem size           %llu\n", (unsigned long long)(nh->sectors_nbr + 1));
    log_info("sectors_per_cluster       %u\n", nh->sectors_per_cluster);
    log_info("mft_lcn                   %lu\n", (unsigned long)(uint32_t)nh->mft_lcn);
    log_info("mftmirr_lcn               %lu\n", (unsigned long)(uint32_t)nh->mftmirr_lcn);
    log_info("clusters_per_mft_record   %d\n", nh->clusters_per_mft_record);
    log_info("clusters_per_index_record %d\n", nh->clusters_per_index_record);
    return 0;
}

void set_NTFS_info(disk_t *disk, const struct ntfs_boot_sector *nh, partition_t *partition)
{
    // Kind, block size and text are set before any disk access, so a failed MFT read still leaves
    // the volume described, just with an empty name.
    partition->fsname[0] = '\0';
    partition->upart_type = UP_NTFS;
    partition->blocksize = ntfs_sector_size(nh) * nh->sectors_per_cluster;
    // recover_NTFS sets sb_offset before it calls here when the sector was a backup; that is what
    // picks the first text.
    snprintf(partition->info, sizeof(partition->info),
             partition->sb_offset != 0 ? "NTFS found using backup sector, blocksize=%u"
                                       : "NTFS, blocksize=%u",
             partition->blocksize);
    const unsigned int record_size = ntfs_mft_record_size(nh);
    // The size is either 0 or at least 256, so this catches the 0 before it reaches the
    // allocation.
    if (record_size < 42) {
        log_error("Invalid MFT record size or NTFS sector size\n");
        return;
    }
    unsigned char *record = (unsigned char *)MALLOC(record_size);
    // Record 3 of the MFT describes the volume itself, hence the skip of three records. With
    // mft_lcn 4, 8 sectors of 512 bytes per cluster and 1024-byte records, it lies 4 * 8 * 512 + 3
    // * 1024 = 19456 bytes after part_offset, so part_offset must already be the volume's start.
    const uint64_t mft = partition->part_offset +
                         (uint64_t)ntfs_sector_size(nh) *
                             (nh->mft_lcn * nh->sectors_per_cluster + nh->reserved) +
                         3 * (uint64_t)record_size;
    if (disk->pread(disk, record, record_size, mft) != (int)record_size) {
        log_error("NTFS: Can't read MFT\n");
        free(record);
        return;
    }
    const char *end = (const char *)record + record_size;
    const struct ntfs_attribheader *attr = ntfs_findattribute(
        (const struct ntfs_recordheader *)record, NTFS_AT_VOLUME_NAME, end);
    // Only a resident value is stored in the record itself; a non-resident one would have to be
    // read from clusters elsewhere.
    if (attr != NULL && attr->bNonResident == 0) {
        const struct ntfs_attribresident *res = (const struct ntfs_attribresident *)attr;
        const uint32_t off = res->offAttribData;
        const uint32_t len = res->cbAttribData;
        const unsigned char *value = (const unsigned char *)attr + off;
        // The attribute lies inside the record (ntfs_findattribute checks it), so a value
        // inside the attribute lies inside the record too.
        if ((uint64_t)off + len <= attr->cbAttribute && (const char *)value < end && len >= 2) {
            // The name is UTF-16 with two bytes per character: 20 bytes give 10 characters, and
            // anything above 255 bytes is capped at 127.
            const unsigned int max_chars = len > 255 ? 127 : len / 2;
            unsigned int i;
            for (i = 0; i < max_chars; i++) {
                const unsigned char lo = value[2 * i];
                const unsigned char hi = value[2 * i + 1];
                // Only characters below 0x100 fit into one byte of fsname. The name is cut at the
                // first other one, or at a zero: "A" followed by U+0142 leaves "A".
                if (lo == 0 || hi != 0)
                    break;
                partition->fsname[i] = (char)lo;
            }
            partition->fsname[i] = '\0';
        }
    }
    free(record);
}

int check_NTFS(disk_t *disk, partition_t *partition, const int verbose, const int dump_ind)
{
    unsigned char *buffer = (unsigned char *)MALLOC(512);
    if (disk->pread(disk, buffer, 512, partition->part_offset) != 512) {
        free(buffer);
        return 1;
    }
    const struct ntfs_boot_sector *nh = (const struct ntfs_boot_sector *)buffer;
    // The partition is changed only after this test passes, so a failed check leaves it as it was.
    if (test_NTFS(disk, nh, partition, verbose, dump_ind) != 0) {
        free(buffer);
        return 1;
    }
    set_NTFS_info(disk, nh, partition);
    free(buffer);
    return 0;
}

int recover_NTFS(disk_t *disk, const struct ntfs_boot_sector *nh, partition_t *partition,
                 const int verbose, const int dump_ind, const int backup)
{
    // Runs first, against the part_size the caller passed in; that size is replaced by the
    // volume's own further down.
    if (test_NTFS(disk, nh, partition, verbose, dump_ind) != 0)
        return 1;
    if (verbose > 0)
        log_ntfs_info(nh);
    const uint32_t ss = disk_sector_size(disk);
    const uint64_t volume_size = (nh->sectors_nbr + 1) * ntfs_sector_size(nh);
    if (backup > 0) {
        // The backup sector ends the volume, so the volume's end is part_offset + ss. If that is
        // less than the volume's size, the start would fall before the disk's first byte and the
        // unsigned subtraction below would wrap.
        if (partition->part_offset + ss < volume_size) {
            log_warning("NTFS part_offset=%llu, part_size=%llu, sector_size=%u\n",
                        (unsigned long long)partition->part_offset,
                        (unsigned long long)volume_size, ss);
            log_warning("NTFS partition cannot be added (part_offset<part_size).\n");
            return 1;
        }
        if (verbose > 1)
            log_info("NTFS part_offset=%llu, part_size=%llu, sector_size=%u\n",
                     (unsigned long long)partition->part_offset,
                     (unsigned long long)volume_size, ss);
        // Relative to the volume's start, not to the disk. Without backup, sb_offset keeps the
        // value the caller gave it.
        partition->sb_offset = volume_size - ss;
        // A backup found at 2096640 for a volume of 1048576 bytes, with 512-byte sectors, gives
        // 2096640 + 512 - 1048576 = 1048576 as the start.
        partition->part_offset = partition->part_offset + ss - volume_size;
        if (verbose > 1)
            log_info("part_offset=%llu\n", (unsigned long long)partition->part_offset);
    }
    partition->sborg_offset = 0;
    partition->sb_size = 512;
    partition->part_type_i386 = P_NTFS;
    partition->part_type_gpt = GPT_ENT_TYPE_MS_BASIC_DATA;
    partition->part_size = volume_size;
    // Must come after part_offset and sb_offset are final: the first locates the MFT, the second
    // selects the description.
    set_NTFS_info(disk, nh, partition);
    return 0;
}

int is_part_ntfs(const partition_t *partition)
{
    // The MBR type counts only when the partition belongs to an i386 table, so a value left in
    // that field under another table type is ignored.
    return partition->arch == &arch_i386 &&
           (partition->part_type_i386 == P_NTFS || partition->part_type_i386 == P_NTFSH);
}

int is_ntfs(const partition_t *partition)
{
    return is_part_ntfs(partition) || partition->upart_type == UP_NTFS;
}

// ---------------------------------------------------------------------------------------
// MFT record walkers
// ---------------------------------------------------------------------------------------
static int ntfs_record_usable(const struct ntfs_recordheader *record)
{
    // Being a multiple of 8 and at least 42 makes 48 the lowest offset accepted, so the first
    // attribute can't overlap the 48-byte record header.
    return memcmp(record->magic, "FILE", 4) == 0 && record->attrs_offset % 8 == 0 &&
           record->attrs_offset >= 42;
}

// The attribute at attrib when it is well formed and lies inside the buffer (the next one
// starts before end), else NULL; *stop set for the end-of-list mark.
static const struct ntfs_attribheader *ntfs_walk_check(const char *attrib, const char *end)
{
    // Has to precede any read of the header's fields. An end mark with fewer than 16 bytes left
    // also ends here, with the same NULL.
    if (attrib + sizeof(struct ntfs_attribheader) > end)
        return NULL;
    const struct ntfs_attribheader *a = (const struct ntfs_attribheader *)attrib;
    if (a->type == 0xFFFFFFFF)
        return NULL;
    // The lower bound of 24 also keeps the walk moving: a length of 0 would make ntfs_walk_from
    // look at the same attribute forever.
    if (a->cbAttribute % 8 != 0 || a->cbAttribute < 24 || a->cbAttribute > 0x10000000)
        return NULL;
    // Equality is refused as well: with 96 bytes left, a length of 88 passes and 96 does not.
    if ((size_t)(end - attrib) <= a->cbAttribute)
        return NULL;
    return a;
}

static const struct ntfs_attribheader *ntfs_walk_from(const char *attrib, const uint32_t attrType,
                                                      const char *end)
{
    // Each step advances by a length that ntfs_walk_check has accepted, so the loop ends at a
    // match, at the end mark, or at the first malformed attribute.
    while (attrib != NULL) {
        const struct ntfs_attribheader *a = ntfs_walk_check(attrib, end);
        if (a == NULL)
            return NULL;
        if (a->type == attrType)
            return a;
        attrib += a->cbAttribute;
    }
    return NULL;
}

const struct ntfs_attribheader *ntfs_getattributeheaders(const struct ntfs_recordheader *record)
{
    // There is no end pointer here: the caller must hold a complete record header, and must check
    // the returned attribute against its buffer before reading it.
    if (record == NULL || !ntfs_record_usable(record))
        return NULL;
    return (const struct ntfs_attribheader *)((const char *)record + record->attrs_offset);
}

const struct ntfs_attribheader *ntfs_findattribute(const struct ntfs_recordheader *record,
                                                   const uint32_t attrType, const char *end)
{
    if ((const char *)record + sizeof(struct ntfs_recordheader) > end || !ntfs_record_usable(record))
        return NULL;
    // attrs_offset is 16 bits wide and may point beyond a small buffer; the walk's first check
    // catches that before reading.
    return ntfs_walk_from((const char *)record + record->attrs_offset, attrType, end);
}

const struct ntfs_attribheader *ntfs_nextattribute(const struct ntfs_attribheader *attrib,
                                                   const uint32_t attrType, const char *end)
{
    // Passing NULL through lets a caller hand over the result of a failed search unchanged.
    if (attrib == NULL)
        return NULL;
    // The current attribute is checked again before its length is used to step over it. The search
    // starts after it, so repeated calls visit the attributes of one type in turn.
    const struct ntfs_attribheader *a = ntfs_walk_check((const char *)attrib, end);
    if (a == NULL)
        return NULL;
    return ntfs_walk_from((const char *)attrib + a->cbAttribute, attrType, end);
}

const char *ntfs_getattributedata(const struct ntfs_attribresident *attrib, const char *end)
{
    if ((const char *)attrib + sizeof(struct ntfs_attribresident) > end)
        return NULL;
    // Added in 64 bits so that a length near 4 GiB can't wrap. A value of 16 bytes at offset 24
    // just fits an attribute of 40.
    if ((uint64_t)attrib->offAttribData + attrib->cbAttribData > attrib->header.cbAttribute)
        return NULL;
    const char *data = (const char *)attrib + attrib->offAttribData;
    if (data > end)
        return NULL;
    return data;
}

long int ntfs_get_first_rl_element(const struct ntfs_attribnonresident *attrnr, const char *end)
{
    const char *base = (const char *)attrnr;
    // The attribute must lie inside the buffer before attr_end is derived from its length; later
    // reads are bounded by attr_end alone.
    if (base + sizeof(struct ntfs_attribnonresident) > end ||
        (uint64_t)attrnr->header.cbAttribute > (uint64_t)(end - base))
        return 0;
    const uint32_t size = attrnr->header.cbAttribute;
    const unsigned char *attr_end = (const unsigned char *)base + size;
    const unsigned char *buf = (const unsigned char *)base + attrnr->offDataRuns;
    if (buf >= attr_end)
        return 0;
    // The first byte of a run holds two sizes: the low half counts the bytes of the length, the
    // high half those of the cluster number. Bytes 21 08 00 10 (hex) mean length 8 and cluster
    // 0x1000.
    const unsigned int b = *buf & 0x0F;
    if (b == 0) {
        log_error("Missing length entry in mapping pairs array.\n");
        return 0;
    }
    if (buf + b >= attr_end) {
        log_error("Attribut AT_DATA: bad size\n");
        return 0;
    }
    // Values are little-endian and signed, so the top byte is taken first with its sign and the
    // rest shifted in. A lone 0x80 is -128 and is refused, whereas 80 00 is 128.
    int64_t deltaxcn = (int8_t)buf[b];
    for (unsigned int i = b - 1; i > 0; i--)
        deltaxcn = (int64_t)((uint64_t)deltaxcn << 8) + buf[i];
    if (deltaxcn < 0) {
        log_error("Invalid length in mapping pairs array.\n");
        return 0;
    }
    const unsigned int b2 = (*buf >> 4) & 0x0F;
    // A run without a cluster number is a hole with no place on disk. It returns 0, as the
    // failures do, so a caller can't tell them apart by the result.
    if (b2 == 0) {
        log_info("LCN_HOLE\n");
        return 0;
    }
    if (buf + b + b2 >= attr_end) {
        log_error("Attribut AT_DATA: bad size\n");
        return 0;
    }
    // Cluster numbers are stored as differences from the previous run. The first run has none
    // before it, so its difference is already the absolute number.
    int64_t lcn = (int8_t)buf[b + b2];
    for (unsigned int i = b + b2 - 1; i > b; i--)
        lcn = (int64_t)((uint64_t)lcn << 8) + buf[i];
    if ((int32_t)lcn < -1) {
        log_error("Invalid LCN < -1 in mapping pairs array.");
        return 0;
    }
    return (int32_t)lcn;
}
