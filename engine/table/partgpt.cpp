// partgpt.cpp - the GUID partition table reader.
#include "table/partgpt.h"

#include <cstdlib>

#include "table/analyse.h"
#include "core/crc.h"
#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "core/intrf.h"
#include "core/log.h"
#include "disk/log_part.h"

namespace {

// Reads a GUID partition table and checks that its partitions hold what their types promise.
// read_part_gpt tries the header at sector 1 and then the one in the last sector. For each,
// read_part_gpt_aux validates the header before using it to find the entry array, verifies that
// array and turns its entries into a partition list. Each new partition goes through
// check_part_gpt, which picks recognisers by type GUID; a failed check is reported but does not
// remove the partition.
struct gpt_typename {
    efi_guid_t type;
    const char *name;
};

// The row with a NULL name ends the search, so new types must go above it.
const struct gpt_typename gpt_sys_types[] = {
    {GPT_ENT_TYPE_EFI, "EFI System"},
    {GPT_ENT_TYPE_MBR, "MBR"},
    {make_efi_guid(0x516E7CB4, 0x6ECF, 0x11D6, 0x8FF8, 0x00022D09712BULL), "FreeBSD"},
    {make_efi_guid(0x516E7CB5, 0x6ECF, 0x11D6, 0x8FF8, 0x00022D09712BULL), "FreeBSD Swap"},
    {make_efi_guid(0x516E7CB6, 0x6ECF, 0x11D6, 0x8FF8, 0x00022D09712BULL), "FreeBSD UFS"},
    {make_efi_guid(0x516E7CB8, 0x6ECF, 0x11D6, 0x8FF8, 0x00022D09712BULL), "FreeBSD Vinum"},
    {make_efi_guid(0x516E7CBA, 0x6ECF, 0x11D6, 0x8FF8, 0x00022D09712BULL), "FreeBSD ZFS"},
    {GPT_ENT_TYPE_MS_RESERVED, "MS Reserved"},
    {GPT_ENT_TYPE_MS_BASIC_DATA, "MS Data"},
    {make_efi_guid(0x5808C8AA, 0x7E8F, 0x42E0, 0x85D2, 0xE1E90434CFB3ULL), "MS LDM MetaData"},
    {make_efi_guid(0xAF9B60A0, 0x1431, 0x4F62, 0xBC68, 0x3311714A69ADULL), "MS LDM Data"},
    {GPT_ENT_TYPE_LINUX_DATA, "Linux filesys. data"},
    {GPT_ENT_TYPE_LINUX_RAID, "Linux Raid"},
    {GPT_ENT_TYPE_LINUX_SWAP, "Linux Swap"},
    {GPT_ENT_TYPE_LINUX_LVM, "Linux LVM"},
    {make_efi_guid(0x8DA63339, 0x0007, 0x60C0, 0xC436, 0x083AC8230908ULL), "Linux Reserved"},
    {make_efi_guid(0x75894C1E, 0x3AEB, 0x11D3, 0xB7C1, 0x7B03A0000000ULL), "HPUX Data"},
    {make_efi_guid(0xE2A1E728, 0x32E3, 0x11D6, 0xA682, 0x7B03A0000000ULL), "HPUX Service"},
    {GPT_ENT_TYPE_MAC_HFS, "Mac HFS"},
    {make_efi_guid(0x55465300, 0x0000, 0x11AA, 0xAA11, 0x00306543ECACULL), "Mac UFS"},
    {make_efi_guid(0x52414944, 0x0000, 0x11AA, 0xAA11, 0x00306543ECACULL), "Mac Raid"},
    {make_efi_guid(0x52414944, 0x5F4F, 0x11AA, 0xAA11, 0x00306543ECACULL), "Mac Raid (Offline)"},
    {make_efi_guid(0x426F6F74, 0x0000, 0x11AA, 0xAA11, 0x00306543ECACULL), "Mac Boot"},
    {make_efi_guid(0x4C616265, 0x6C00, 0x11AA, 0xAA11, 0x00306543ECACULL), "Mac Label"},
    {make_efi_guid(0x5265636F, 0x7665, 0x11AA, 0xAA11, 0x00306543ECACULL), "Mac TV Recovery"},
    {make_efi_guid(0x6A82CB45, 0x1DD2, 0x11B2, 0x99A6, 0x080020736631ULL), "Solaris /boot"},
    {make_efi_guid(0x6A85CF4D, 0x1DD2, 0x11B2, 0x99A6, 0x080020736631ULL), "Solaris /"},
    {make_efi_guid(0x6A87C46F, 0x1DD2, 0x11B2, 0x99A6, 0x080020736631ULL), "Solaris Swap"},
    {make_efi_guid(0x6A8B642B, 0x1DD2, 0x11B2, 0x99A6, 0x080020736631ULL), "Solaris Backup"},
    {make_efi_guid(0x6A898CC3, 0x1DD2, 0x11B2, 0x99A6, 0x080020736631ULL), "Solaris /usr"},
    {make_efi_guid(0x6A8EF2E9, 0x1DD2, 0x11B2, 0x99A6, 0x080020736631ULL), "Solaris /var"},
    {make_efi_guid(0x6A90BA39, 0x1DD2, 0x11B2, 0x96A6, 0x080020736631ULL), "Solaris /home"},
    {make_efi_guid(0x6A9283A5, 0x1DD2, 0x11B2, 0x96A6, 0x080020736631ULL), "Solaris EFI Alt."},
    {make_efi_guid(0x6A945A3B, 0x1DD2, 0x11B2, 0x96A6, 0x080020736631ULL), "Solaris Reserved1"},
    {make_efi_guid(0x6A9630D1, 0x1DD2, 0x11B2, 0x96A6, 0x080020736631ULL), "Solaris Reserved2"},
    {make_efi_guid(0x6A980767, 0x1DD2, 0x11B2, 0x96A6, 0x080020736631ULL), "Solaris Reserved3"},
    {make_efi_guid(0x6A96237F, 0x1DD2, 0x11B2, 0x96A6, 0x080020736631ULL), "Solaris Reserved4"},
    {make_efi_guid(0x6A8D2AC7, 0x1DD2, 0x11B2, 0x96A6, 0x080020736631ULL), "Solaris Reserved5"},
    {GPT_ENT_TYPE_UNUSED, NULL}};

uint32_t crc32_standard(const void *buf, const uint32_t len)
{
    // Seeding with all ones and inverting the result gives the CRC-32 that GPT headers and entry
    // arrays store.
    return ~get_crc32(buf, len, 0xFFFFFFFF);
}

// Returns NULL on failure and also when a valid table has no usable entry. lba says which header
// copy to read and must match the position the header records for itself.
list_part_t *read_part_gpt_aux(disk_t *disk, const int verbose, const int saveheader,
                               const uint64_t lba)
{
    const uint32_t ss = disk_sector_size(disk);
    // At least a whole header, whatever the sector size.
    struct gpt_hdr *gpt = (struct gpt_hdr *)MALLOC(ss < sizeof(struct gpt_hdr) ? sizeof(struct gpt_hdr) : ss);
    list_part_t *list_part = NULL;
    // A one-pass loop: each break is an early exit that still reaches free(gpt). Exits taken after
    // table is allocated must free that first.
    do {
        if (disk->pread(disk, gpt, ss, lba * ss) != (int)ss)
            break;
        if (memcmp(gpt->hdr_sig, GPT_HDR_SIG, 8) != 0) {
            screen_buffer_add("Bad GPT partition, invalid signature.\n");
            break;
        }
        if (verbose > 0) {
            const uint64_t last = (disk->disk_size - 1) / ss;
            log_info("hdr_size=%llu\n", (unsigned long long)gpt->hdr_size);
            log_info("hdr_lba_self=%llu\n", (unsigned long long)gpt->hdr_lba_self);
            log_info("hdr_lba_alt=%llu (expected %llu)\n", (unsigned long long)gpt->hdr_lba_alt,
                     (unsigned long long)(lba == 1 ? last : 1));
            log_info("hdr_lba_start=%llu\n", (unsigned long long)gpt->hdr_lba_start);
            log_info("hdr_lba_end=%llu\n", (unsigned long long)gpt->hdr_lba_end);
            log_info("hdr_lba_table=%llu\n", (unsigned long long)gpt->hdr_lba_table);
            log_info("hdr_entries=%llu\n", (unsigned long long)gpt->hdr_entries);
            log_info("hdr_entsz=%llu\n", (unsigned long long)gpt->hdr_entsz);
        }
        // The size sets how many bytes the checksum covers, so it may exceed neither the bytes
        // read nor the structure; 92 is the length of the defined header fields.
        if (gpt->hdr_size < 92 || gpt->hdr_size > ss || gpt->hdr_size > sizeof(struct gpt_hdr)) {
            screen_buffer_add("GPT: invalid header size.\n");
            break;
        }
        // The stored checksum was computed with its own field zero, so the field is cleared for
        // the calculation and put back afterwards.
        const uint32_t stored_crc = gpt->hdr_crc_self;
        gpt->hdr_crc_self = 0;
        const uint32_t crc = crc32_standard(gpt, gpt->hdr_size);
        gpt->hdr_crc_self = stored_crc;
        if (crc != stored_crc) {
            screen_buffer_add("Bad GPT partition, invalid header checksum.\n");
            break;
        }
        // A copy that ended up elsewhere on the disk can still have a correct checksum, so its
        // recorded position is compared too.
        if (gpt->hdr_lba_self != lba) {
            screen_buffer_add("Bad GPT partition, invalid LBA self location.\n");
            break;
        }
        if (gpt->hdr_lba_start >= gpt->hdr_lba_end) {
            screen_buffer_add("Bad GPT partition, invalid LBA start/end location.\n");
            break;
        }
        if (gpt->hdr_revision != GPT_HDR_REVISION)
            screen_buffer_add("GPT: Warning - not revision 1.0\n");
        if (gpt->__reserved != 0)
            screen_buffer_add("GPT: Warning - __reserved!=0\n");
        if (gpt->hdr_entries == 0 || gpt->hdr_entries > 4096) {
            screen_buffer_add("GPT: invalid number (%u) of partition entries.\n", gpt->hdr_entries);
            break;
        }
        if (gpt->hdr_entsz % 8 != 0 || gpt->hdr_entsz < 128 || gpt->hdr_entsz > 4096) {
            screen_buffer_add("GPT: invalid partition entry size.\n");
            break;
        }
        const uint32_t table_size = gpt->hdr_entries * gpt->hdr_entsz; // at most 16 MiB
        // 128 entries of 128 bytes give exactly 16384 and pass.
        if (table_size < 16384) {
            screen_buffer_add("GPT: A minimum of 16,384 bytes of space must be reserved for the GUID Partition Entry array.\n");
            break;
        }
        // Tested for the primary only, as the backup keeps its array in front of its header. With
        // 512-byte sectors, a 92-byte header and a 16384-byte array at sector 2, the array runs
        // from 1024 to 17408, so the first usable sector must be 34 or later.
        if (lba == 1 &&
            (gpt->hdr_lba_table * ss <= gpt->hdr_lba_self * ss + gpt->hdr_size - 1 ||
             gpt->hdr_lba_table * ss + table_size > gpt->hdr_lba_start * ss)) {
            screen_buffer_add("GPT: The primary GUID Partition Entry array must be located after the primary GUID Partition Table Header and end before the FirstUsableLBA.\n");
            break;
        }
        unsigned char *table = (unsigned char *)MALLOC(table_size);
        if (disk->pread(disk, table, table_size, gpt->hdr_lba_table * ss) != (int)table_size) {
            free(table);
            break;
        }
        // The array has a checksum of its own, so no entry is used until all of it, unused slots
        // included, has been verified.
        if (crc32_standard(table, table_size) != gpt->hdr_crc_table) {
            screen_buffer_add("Bad GPT partition entries, invalid checksum.\n");
            free(table);
            break;
        }
        for (uint32_t i = 0; i < gpt->hdr_entries; i++) {
            const struct gpt_ent *entry = (const struct gpt_ent *)(table + (size_t)i * gpt->hdr_entsz);
            const efi_guid_t ent_type = guid_from_bytes(entry->ent_type);
            // A zero type marks an unused slot; an entry whose start is not below its end is
            // passed over as well.
            if (guid_is_zero(ent_type) || entry->ent_lba_start >= entry->ent_lba_end)
                continue;
            partition_t *partition = partition_new(&arch_gpt);
            // The number comes from the slot, so skipped slots leave gaps: entries in slots 0 and
            // 2 become 1 and 3.
            partition->order = i + 1;
            partition->part_uuid = guid_from_bytes(entry->ent_uuid);
            partition->part_type_gpt = ent_type;
            partition->part_offset = entry->ent_lba_start * ss;
            // The end sector is inclusive, hence the + 1: sectors 2048 to 4095 are 2048 sectors,
            // or 1 MiB at 512 bytes each.
            partition->part_size = (entry->ent_lba_end + 1 - entry->ent_lba_start) * ss;
            partition->status = STATUS_PRIM;
            // Room for 36 UTF-16 units and a terminator, which is set by hand so that a name
            // filling the field still ends. The copy moves all 37 bytes, so partname must be at
            // least that long.
            char name[37];
            UCSle2str(name, (const uint16_t *)(const void *)entry->ent_name, 36);
            name[36] = '\0';
            memcpy(partition->partname, name, sizeof(name));
            partition->arch->check_part(disk, verbose, partition, saveheader);
            aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
            int insert_error = 0;
            // An entry that the list refuses is not owned by it and is freed here; accepted ones
            // belong to the returned list, which the caller must release.
            list_part = insert_new_partition(list_part, partition, 0, &insert_error);
            if (insert_error > 0)
                free(partition);
        }
        free(table);
    } while (0);
    free(gpt);
    return list_part;
}

} // namespace

// A NULL from the primary, whether it is damaged or merely has no usable entry, leads to the
// second attempt. Only that path copies the collected messages to the log.
list_part_t *read_part_gpt(disk_t *disk, const int verbose, const int saveheader)
{
    screen_buffer_reset();
    list_part_t *list_part = read_part_gpt_aux(disk, verbose, saveheader, 1);
    if (list_part != NULL)
        return list_part;
    screen_buffer_add("Trying alternate GPT\n");
    const uint32_t ss = disk_sector_size(disk);
    // Subtracting 1 before dividing gives the last sector: 1048576 bytes at 512 give 2047, not
    // 2048.
    list_part = read_part_gpt_aux(disk, verbose, saveheader, (disk->disk_size - 1) / ss);
    screen_buffer_to_log();
    return list_part;
}

// Returns 0 when a recogniser accepts the partition and also for types with no branch here, which
// pass unchecked.
int check_part_gpt(disk_t *disk, const int verbose, partition_t *partition, const int saveheader)
{
    (void)saveheader; // header backups are not written: the system always passes 0
    const efi_guid_t &type = partition->part_type_gpt;
    // Several recognisers may fail before one matches, so logging is turned down meanwhile; the
    // old levels must be back before the final error is logged.
    const unsigned int old_levels = log_set_levels(0);
    int ret = 0;
    const char *message = NULL;
    if (guid_cmp(type, GPT_ENT_TYPE_MS_BASIC_DATA) == 0 || guid_cmp(type, GPT_ENT_TYPE_MS_RESERVED) == 0) {
        // Basic data can hold many kinds, so each check runs only while the earlier ones have
        // failed.
        ret = check_FAT(disk, partition, verbose);
        if (ret != 0)
            ret = check_exFAT(disk, partition);
        if (ret != 0)
            ret = check_NTFS(disk, partition, verbose, 0);
        if (ret != 0)
            ret = check_ReFS(disk, partition);
        if (ret != 0)
            ret = check_linux(disk, partition, verbose);
        message = "No FAT, NTFS, ext2, JFS, Reiser, cramfs or XFS marker\n";
    } else if (guid_cmp(type, GPT_ENT_TYPE_EFI) == 0) {
        // The EFI System partition holds a FAT file system.
        ret = check_FAT(disk, partition, verbose);
        message = "Invalid FAT boot sector\n";
    } else if (guid_cmp(type, GPT_ENT_TYPE_LINUX_DATA) == 0) {
        // The type Linux installers give ext4, XFS, btrfs and the other Linux kinds.
        ret = check_linux(disk, partition, verbose);
        message = "No ext2, JFS, Reiser, cramfs or XFS marker\n";
    } else if (guid_cmp(type, GPT_ENT_TYPE_LINUX_RAID) == 0) {
        ret = check_MD(disk, partition, verbose);
        message = "Invalid RAID superblock\n";
    } else if (guid_cmp(type, GPT_ENT_TYPE_LINUX_LVM) == 0) {
        ret = check_LVM(disk, partition, verbose);
        if (ret != 0)
            ret = check_LVM2(disk, partition, verbose);
        message = "No LVM or LVM2 structure\n";
    } else if (guid_cmp(type, GPT_ENT_TYPE_MAC_HFS) == 0) {
        ret = check_HFS(disk, partition, verbose);
        if (ret != 0)
            ret = check_HFSP(disk, partition, verbose);
        message = "No HFS or HFS+ structure\n";
    }
    log_set_levels(old_levels);
    // A non-zero ret means that one of the branches ran and set message, so it is not NULL here.
    if (ret != 0) {
        screen_buffer_add("%s", message);
        log_error("check_part_gpt failed for partition\n");
        log_partition(disk, partition);
        aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
    }
    return ret;
}

const char *get_gpt_typename(const efi_guid_t part_type_gpt)
{
    for (const struct gpt_typename *row = gpt_sys_types; row->name != NULL; row++)
        if (guid_cmp(row->type, part_type_gpt) == 0)
            return row->name;
    return NULL;
}

const char *get_partition_typename_gpt(const partition_t *partition)
{
    return get_gpt_typename(partition->part_type_gpt);
}

int is_part_known_gpt(const partition_t *partition)
{
    // Known means only that the type is not zero; a GUID missing from gpt_sys_types still counts.
    return !guid_is_zero(partition->part_type_gpt);
}

// The slots are positional and must follow the order of arch_fnct_t. The two that arch_none fills
// with its type getter and setter are NULL here, so change_part_type_cli goes through arch_none
// for GPT partitions, which it detects by the second string.
const arch_fnct_t arch_gpt = {
    "EFI GPT",
    "partition_gpt",
    "                P=Primary  D=Deleted",
    read_part_gpt,
    write_part_gpt,
    init_part_order_gpt,
    NULL,
    check_part_gpt,
    NULL,
    set_next_status_gpt,
    set_next_status_gpt,
    test_structure_gpt,
    NULL,
    NULL,
    init_structure_gpt,
    NULL,
    get_partition_typename_gpt,
    is_part_known_gpt,
};
