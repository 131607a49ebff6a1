// partgptw.cpp - writing a GUID partition table and its protective MBR, and the status
// operations of the GPT handler.
#include <cstdlib>

#include "core/crc.h"
#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "core/log.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/partmac.h"

namespace {

// Fixed table geometry: a partition's order must lie in 1 to 128 to get a slot, and both headers
// announce these same two numbers.
constexpr uint32_t gpt_entries = 128;
constexpr uint32_t gpt_entry_size = 128;
// This is 32 sectors of 512 bytes or 4 sectors of 4096; the positions of the backup array and of
// the usable area follow from it.
constexpr uint32_t gpt_table_size = gpt_entries * gpt_entry_size; // 16384 bytes

// Seeds get_crc32 with all ones and inverts its result. The array and both headers are summed
// through here, so they share one convention.
uint32_t crc32_standard(const void *buf, const uint32_t len)
{
    return ~get_crc32(buf, len, 0xFFFFFFFF);
}

// The old slot that starts at lba_start and carries a unique GUID, or NULL; a GUID that an
// earlier old slot carries as well is not reused.
const struct gpt_ent *find_gpt_entry(const uint64_t lba_start, const struct gpt_ent *gpt_entries_org)
{
    for (uint32_t i = 0; i < gpt_entries; i++) {
        const struct gpt_ent *e = &gpt_entries_org[i];
        // The start alone identifies the old slot. A partition whose end has moved therefore keeps
        // its GUID, while one whose start has moved does not.
        if (e->ent_lba_start != lba_start || guid_is_zero(guid_from_bytes(e->ent_uuid)))
            continue;
        // Looking only at earlier slots lets the first holder keep a repeated GUID: if slots 0 and
        // 3 share one, slot 0 is returned for its start and slot 3 gives NULL.
        for (uint32_t j = 0; j < i; j++)
            if (memcmp(gpt_entries_org[j].ent_uuid, e->ent_uuid, 16) == 0)
                return NULL;
        return e;
    }
    return NULL;
}

// Builds one slot from scratch; the old array supplies nothing but the unique GUID. The size must
// be above zero, because the end is computed from size - 1.
void partition_generate_gpt_entry(struct gpt_ent *gpt_entry, const partition_t *partition,
                                  const disk_t *disk, const struct gpt_ent *gpt_entries_org)
{
    const uint32_t ss = disk_sector_size(disk);
    memset(gpt_entry, 0, sizeof(*gpt_entry));
    memcpy(gpt_entry->ent_type, &partition->part_type_gpt, 16);
    gpt_entry->ent_lba_start = partition->part_offset / ss;
    // The end is inclusive: offset 1048576 with size 1048576 and 512-byte sectors gives start 2048
    // and end 4095.
    gpt_entry->ent_lba_end = (partition->part_offset + partition->part_size - 1) / ss;
    uint16_t name[37];
    str2UCSle(name, partition->partname, 36);
    memcpy(gpt_entry->ent_name, name, sizeof(gpt_entry->ent_name));
    gpt_entry->ent_attr = 0;
    const struct gpt_ent *org = find_gpt_entry(gpt_entry->ent_lba_start, gpt_entries_org);
    // A GUID already on the disk wins over the one in the record, so rewriting a table does not
    // change the identity of its partitions.
    if (org != NULL)
        memcpy(gpt_entry->ent_uuid, org->ent_uuid, 16);
    else if (!guid_is_zero(partition->part_uuid))
        memcpy(gpt_entry->ent_uuid, &partition->part_uuid, 16);
}

} // namespace

// Rebuilds sector 0 around one P_GPT entry. When an HFS partition comes with a Linux or NTFS one,
// slots 1 to 3 also receive copies of them, and the P_GPT entry shrinks to end before the earliest
// copy.
int write_part_gpt_i386(disk_t *disk, const list_part_t *list_part)
{
    const uint32_t ss = disk_sector_size(disk);
    const partition_t *hfs = NULL, *linux_part = NULL, *ntfs = NULL;
    for (const list_part_t *e = list_part; e != NULL; e = e->next) {
        const partition_t *p = e->part;
        if (p->part_type_i386 == P_HFS && hfs == NULL)
            hfs = p;
        else if (p->part_type_i386 == P_LINUX && linux_part == NULL)
            linux_part = p;
        else if (p->part_type_i386 == P_NTFS && ntfs == NULL)
            ntfs = p;
    }
    unsigned char *buffer = (unsigned char *)MALLOC(ss < 512 ? 512 : ss);
    if (disk->pread(disk, buffer, ss, 0) != (int)ss)
        memset(buffer, 0, ss);
    // With an endmark the existing boot code stays; without one the first 440 bytes are replaced.
    if (!(buffer[0x1FE] == 0x55 && buffer[0x1FF] == 0xAA))
        memcpy(buffer, mbr_boot_code_i386, sizeof(mbr_boot_code_i386));
    memset(buffer + TAB_PART, 0, 64);
    buffer[0x1FE] = 0x55;
    buffer[0x1FF] = 0xAA;
    uint64_t protective_end = disk->disk_size - 1;
    if (hfs != NULL && (linux_part != NULL || ntfs != NULL)) {
        const partition_t *copies[3] = {hfs, linux_part, ntfs};
        for (unsigned int i = 0; i < 3; i++) {
            if (copies[i] == NULL)
                continue;
            // The status is changed on a copy because the list is const. STATUS_PRIM makes
            // partition2_i386_entry write a clear boot flag.
            partition_t copy = *copies[i];
            copy.status = STATUS_PRIM;
            partition2_i386_entry(disk, 0, &copy, (struct partition_dos *)(buffer + TAB_PART + 16 * (i + 1)));
            // A copy at offset 1048576 lowers the end to 1048575, so with 512-byte sectors the
            // P_GPT entry covers sectors 1 to 2047.
            if (copies[i]->part_offset - 1 < protective_end)
                protective_end = copies[i]->part_offset - 1;
        }
    }
    partition_t protective;
    memset(&protective, 0, sizeof(protective));
    protective.part_type_i386 = P_GPT;
    protective.status = STATUS_PRIM;
    protective.part_offset = ss;
    protective.part_size = protective_end + 1 - ss;
    partition2_i386_entry(disk, 0, &protective, (struct partition_dos *)(buffer + TAB_PART));
    const int res = disk->pwrite(disk, buffer, ss, 0) != (int)ss ? 1 : 0;
    free(buffer);
    return res;
}

// Reads the old array and header before overwriting them, then writes primary array, primary
// header, backup array, backup header and MBR. A failed write does not stop the later ones; the
// result is 1 if one of them failed.
int write_part_gpt(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose)
{
    (void)verbose;
    if (ro > 0)
        return 0;
    const uint32_t ss = disk_sector_size(disk);
    // Room for two arrays and four more sectors, 34816 bytes with 512-byte sectors, keeps the
    // subtractions below from wrapping.
    if (disk->disk_size < 2 * (uint64_t)gpt_table_size + 4 * (uint64_t)ss)
        return 1;
    struct gpt_ent *org = (struct gpt_ent *)MALLOC(gpt_table_size);
    if (disk->pread(disk, org, gpt_table_size, 2 * (uint64_t)ss) != (int)gpt_table_size)
        memset(org, 0, gpt_table_size);
    // The loop fills just the slots that have a partition, so the array has to come zeroed from
    // MALLOC for the others to read as free.
    struct gpt_ent *table = (struct gpt_ent *)MALLOC(gpt_table_size);
    for (const list_part_t *e = list_part; e != NULL; e = e->next)
        if (e->part->order >= 1 && e->part->order <= gpt_entries)
            partition_generate_gpt_entry(&table[e->part->order - 1], e->part, disk, org);
    const uint32_t hdr_alloc = ss < 512 ? 512 : ss;
    struct gpt_hdr *old_hdr = (struct gpt_hdr *)MALLOC(hdr_alloc);
    const int old_ok = disk->pread(disk, old_hdr, ss, ss) == (int)ss;
    struct gpt_hdr *hdr = (struct gpt_hdr *)MALLOC(hdr_alloc);
    const uint64_t last = (disk->disk_size - 1) / ss;
    memcpy(hdr->hdr_sig, GPT_HDR_SIG, 8);
    hdr->hdr_revision = GPT_HDR_REVISION;
    // The 92 bytes end with hdr_crc_table, so the header checksum leaves out the padding.
    hdr->hdr_size = 92;
    hdr->hdr_lba_self = 1;
    hdr->hdr_lba_alt = last;
    hdr->hdr_lba_start = gpt_table_size / ss + 2;
    // On a disk of 2048 sectors of 512 bytes this gives 2014: the backup array takes 2015 to 2046
    // and the backup header 2047.
    hdr->hdr_lba_end = (disk->disk_size - (gpt_table_size + 1)) / ss - 1;
    if (old_ok)
        memcpy(hdr->hdr_guid, old_hdr->hdr_guid, 16);
    hdr->hdr_lba_table = 2;
    hdr->hdr_entries = gpt_entries;
    hdr->hdr_entsz = gpt_entry_size;
    hdr->hdr_crc_table = crc32_standard(table, gpt_table_size);
    // The checksum field lies inside the summed bytes, so it must be zero during the calculation.
    hdr->hdr_crc_self = 0;
    hdr->hdr_crc_self = crc32_standard(hdr, hdr->hdr_size);
    int failed = 0;
    failed |= disk->pwrite(disk, table, gpt_table_size, 2 * (uint64_t)ss) != (int)gpt_table_size;
    failed |= disk->pwrite(disk, hdr, ss, ss) != (int)ss;
    // The backup: the array just before the last sector, the header in it.
    hdr->hdr_lba_self = last;
    hdr->hdr_lba_alt = 1;
    hdr->hdr_lba_table = (disk->disk_size - (gpt_table_size + 1)) / ss;
    // Three header fields have changed, so the header needs a new checksum; the array is identical
    // and hdr_crc_table stays valid.
    hdr->hdr_crc_self = 0;
    hdr->hdr_crc_self = crc32_standard(hdr, hdr->hdr_size);
    failed |= disk->pwrite(disk, table, gpt_table_size, hdr->hdr_lba_table * ss) != (int)gpt_table_size;
    failed |= disk->pwrite(disk, hdr, ss, last * ss) != (int)ss;
    failed |= write_part_gpt_i386(disk, list_part) != 0;
    disk->sync(disk);
    free(hdr);
    free(old_hdr);
    free(table);
    free(org);
    return failed ? 1 : 0;
}

// Numbers partitions from 1 in list order, which picks their slots in write_part_gpt. Records
// without a size or type GUID keep their old order and use up no number.
list_part_t *init_part_order_gpt(const disk_t *disk, list_part_t *list_part)
{
    (void)disk;
    unsigned int order = 1;
    for (list_part_t *e = list_part; e != NULL; e = e->next)
        if (e->part->part_size > 0 && !guid_is_zero(e->part->part_type_gpt))
            e->part->order = order++;
    return list_part;
}

void set_next_status_gpt(const disk_t *disk, partition_t *partition)
{
    (void)disk;
    partition->status = partition->status == STATUS_DELETED ? STATUS_PRIM : STATUS_DELETED;
}

int test_structure_gpt(const list_part_t *list_part)
{
    // The sorted list has its own elements but shares the partition records, hence
    // part_free_list_only.
    list_part_t *sorted = gen_sorted_partition_list(list_part);
    const int res = is_part_overlapping(sorted);
    part_free_list_only(sorted);
    return res;
}

void init_structure_gpt(const disk_t *disk, list_part_t *list_part, const int verbose)
{
    (void)disk;
    (void)verbose;
    for (list_part_t *e = list_part; e != NULL; e = e->next)
        e->to_be_removed = 0;
    // Flagged elements are still compared: if A overlaps B and B overlaps C, all three are deleted
    // even when A and C do not touch.
    for (list_part_t *e = list_part; e != NULL; e = e->next)
        for (list_part_t *f = e->next; f != NULL; f = f->next)
            if (e->part->part_offset + e->part->part_size - 1 >= f->part->part_offset &&
                f->part->part_offset + f->part->part_size - 1 >= e->part->part_offset) {
                e->to_be_removed = 1;
                f->to_be_removed = 1;
            }
    for (list_part_t *e = list_part; e != NULL; e = e->next)
        e->part->status = e->to_be_removed ? STATUS_DELETED : STATUS_PRIM;
    // Last resort: if the structure test still objects, no partition is kept.
    if (test_structure_gpt(list_part) != 0)
        for (list_part_t *e = list_part; e != NULL; e = e->next)
            e->part->status = STATUS_DELETED;
}

list_part_t *add_partition_gpt_cli(const disk_t *disk, list_part_t *list_part, char **current_cmd)
{
    partition_t *partition = partition_new(&arch_gpt);
    read_sector_range_cli(disk, partition, current_cmd, 1);
    return insert_cli_partition(list_part, partition,
                                partition->part_size > 0 && !guid_is_zero(partition->part_type_gpt));
}
