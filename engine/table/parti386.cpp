// parti386.cpp - the MBR partition table handler.
#include "table/parti386.h"

#include <cstdlib>
#include <cstring>

#include "table/analyse.h"
#include "table/chgtype.h"
#include "table/partmac.h"
#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "core/intrf.h"
#include "core/intrfn.h"
#include "core/log.h"
#include "disk/log_part.h"

namespace {

struct systypes {
    unsigned int part_type;
    const char *name;
};

// The closing row is recognised by its NULL name, not by its type, since type 0x00 is a real row.
const struct systypes i386_sys_types[] = {
    {0x00, "No partition"}, {0x01, "FAT12"}, {0x02, "XENIX root"}, {0x03, "XENIX /usr"},
    {0x04, "FAT16 <32M"}, {0x05, "extended"}, {0x06, "FAT16 >32M"}, {0x07, "HPFS - NTFS"},
    {0x09, "AIX data"}, {0x0A, "OS/2 Boot Manager"}, {0x0B, "FAT32"}, {0x0C, "FAT32 LBA"},
    {0x0E, "FAT16 LBA"}, {0x0F, "extended LBA"}, {0x10, "OPUS"}, {0x11, "hid. FAT12"},
    {0x12, "Compaq Diagnostics"}, {0x14, "hid. FAT16 <32M"}, {0x16, "hid. FAT16 >32M"},
    {0x17, "hid. HPFS/NTFS"}, {0x18, "AST swap"}, {0x19, "Willowtech Photon"},
    {0x1B, "hid. FAT32"}, {0x1C, "hid. FAT32 LBA"}, {0x1E, "hid. FAT16 LBA"},
    {0x20, "Willowsoft OFS1"}, {0x24, "NEC MS-DOS 3.x"}, {0x27, "Windows RE(store)"},
    {0x38, "Theos"}, {0x3C, "PMagic recovery"}, {0x40, "VENIX 80286"}, {0x41, "PPC PReP Boot"},
    {0x42, "W2K Dynamic/SFS"}, {0x50, "OnTrack DM RO"}, {0x51, "OnTrack DM RW-NOVEL"},
    {0x52, "CP/M-Microport V/386"}, {0x53, "OnTrack DM WO ???"}, {0x54, "OnTrack DM DDO"},
    {0x55, "EZ-Drive"}, {0x56, "GoldenBow VFeature"}, {0x61, "SpeedStor"},
    {0x63, "Unixware, HURD, SCO"}, {0x64, "NetWare 286"}, {0x65, "NetWare 3.11+"},
    {0x67, "Novell"}, {0x68, "Novell"}, {0x69, "Novell"}, {0x70, "DiskSecure MB"},
    {0x75, "PC/IX"}, {0x80, "Minix v1.1-1.4a"}, {0x81, "Minix / old Linux"},
    {0x82, "Linux Swap"}, {0x83, "Linux"}, {0x85, "Linux extended"}, {0x86, "NT FAT16 V/S set"},
    {0x87, "HPFS FT mirror-V/S set"}, {0x8E, "Linux LVM"}, {0x93, "Amoeba"},
    {0x94, "Amoeba bad block"}, {0xA0, "NoteBIOS save2disk"}, {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"}, {0xA8, "Darwin UFS"}, {0xA9, "NetBSD"}, {0xAB, "Darwin boot"},
    {0xAF, "HFS"}, {0xB7, "BSDI"}, {0xB8, "BSDI swap"}, {0xBC, "Acronis"},
    {0xBE, "Solaris boot"}, {0xBF, "Solaris"}, {0xC1, "secured FAT12"}, {0xC4, "secured FAT16"},
    {0xC6, "sec. Huge-bad FAT16"}, {0xC7, "Syrinx Boot-bad NTFS"}, {0xD8, "CP/M-86"},
    {0xDB, "CP/M"}, {0xDE, "Dell Utility"}, {0xE1, "SpeedStor FAT12 ext"}, {0xE3, "DOS RO"},
    {0xE4, "SpeedStor FAT16 ext"}, {0xEB, "BeFS"}, {0xEE, "EFI GPT"},
    {0xEF, "EFI (FAT-12/16/32)"}, {0xF0, "Linux/PA-RISC boot"}, {0xF1, "Storage Dimensions"},
    {0xF2, "DOS secondary"}, {0xF4, "SpeedStor"}, {0xFB, "VMFS"}, {0xFD, "Linux RAID"},
    {0xFE, "LANstep"}, {0xFF, "Xenix bad block"}, {0, NULL}};
static_assert(sizeof(i386_sys_types) / sizeof(i386_sys_types[0]) == 93,
              "92 named rows and the closing row");

// Linear search returning a static string, or NULL for a type without a row such as 0x0D; callers
// must handle NULL, as log_dos_entry does by printing the number.
const char *i386_type_name(const unsigned int part_type)
{
    for (const struct systypes *row = i386_sys_types; row->name != NULL; row++)
        if (row->part_type == part_type)
            return row->name;
    return NULL;
}

// A first sector's buffer: at least 512 bytes whatever the sector size.
unsigned char *sector_buffer(const uint32_t ss)
{
    return (unsigned char *)MALLOC(ss < 512 ? 512 : ss);
}

// The index must be 0 to 3. The result points into the sector buffer, so it is valid only as long
// as that buffer is.
const struct partition_dos *entry_at(const unsigned char *sector, const unsigned int i)
{
    return (const struct partition_dos *)(sector + TAB_PART + 16 * i);
}

// Offset of the last byte, inclusive. Two partitions overlap when each one's end is at or after
// the other's start, which is the test used throughout this handler.
uint64_t part_end(const partition_t *p) { return p->part_offset + p->part_size - 1; }

// Inserts without forcing; frees the record when it was merged.  1 when accepted.
int insert_or_free(list_part_t **list_part, partition_t *partition)
{
    int insert_error = 0;
    *list_part = insert_new_partition(*list_part, partition, 0, &insert_error);
    // After a 0 return the record no longer exists, so callers copy what they still need from it
    // beforehand.
    if (insert_error > 0) {
        free(partition);
        return 0;
    }
    return 1;
}

// Adds warnings to the screen buffer and changes nothing. It counts by status, so it describes the
// four MBR slots only while no logical partition has been added to the list.
void test_MBR_data(const list_part_t *list_part)
{
    unsigned int nb_dos_fat = 0, nb_ext = 0, nb_boot = 0;
    for (const list_part_t *e = list_part; e != NULL; e = e->next) {
        const partition_t *p = e->part;
        if (p->status == STATUS_PRIM || p->status == STATUS_PRIM_BOOT) {
            // These are the FAT12 and FAT16 types; FAT32 partitions are not counted, so several of
            // them raise no warning.
            if (p->part_type_i386 == P_12FAT || p->part_type_i386 == P_16FAT ||
                p->part_type_i386 == P_16FATBD)
                nb_dos_fat++;
        }
        if (p->status == STATUS_EXT)
            nb_ext++;
        if (p->status == STATUS_PRIM_BOOT)
            nb_boot++;
    }
    if (nb_dos_fat > 1)
        screen_buffer_add("Partition Table contains two or more Primary DOS FAT partitions\n");
    if (nb_ext > 1)
        screen_buffer_add("Partition Table may contain only one Extended partition\n");
    if (nb_boot == 0)
        screen_buffer_add("No partition is bootable\n");
    else if (nb_boot > 1)
        screen_buffer_add("Only one partition must be bootable\n");
}

// Compares each element with its direct successor, which relies on a list ordered by start. An end
// at byte 2097151 followed by a start at 2097152 is no conflict, because ends are inclusive.
void test_MBR_over(const disk_t *disk, const list_part_t *list_part)
{
    for (const list_part_t *e = list_part; e != NULL && e->next != NULL; e = e->next) {
        if (part_end(e->part) >= e->next->part->part_offset) {
            screen_buffer_add("Space conflict between the following two partitions\n");
            aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, e->part);
            aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, e->next->part);
        }
    }
}

// Returns the first extended partition of the table, or NULL. The record still belongs to the
// list.
partition_t *get_ext_partition_i386(list_part_t *list_part)
{
    for (list_part_t *e = list_part; e != NULL; e = e->next)
        if (e->part->status == STATUS_EXT)
            return e->part;
    return NULL;
}

void add_entry_message(const partition_t *partition)
{
    if (partition->errcode != BAD_NOERR)
        screen_buffer_add("%s\n", errmsg_i386_entry2partition(partition->errcode));
}

// Follows the chain of extended boot records (EBRs) and adds what it finds to the list. Data
// entries are relative to the sector that holds them, links to the start of the whole extended
// partition. The walk ends on a failed read, a missing endmark, a sector without an accepted link
// or the limit on accepted entries; whatever was found up to then is kept.
list_part_t *get_ext_data_i386(disk_t *disk, list_part_t *list_part, const int verbose,
                               const int saveheader)
{
    const partition_t *ext = get_ext_partition_i386(list_part);
    if (ext == NULL)
        return list_part;
    const uint64_t ext_start = ext->part_offset;
    const uint64_t ext_end = part_end(ext);
    const partition_t ext_copy = *ext; // its line, even after the list changes
    uint64_t position = ext_start;
    unsigned int accepted = 0;
    // Numbers 1 to 4 belong to the MBR slots, so logical partitions count from 5 even when fewer
    // primaries exist.
    unsigned int order = 5;
    unsigned char buffer[512];
    while (position != 0) {
        if (disk->pread(disk, buffer, sizeof(buffer), position) != (int)sizeof(buffer))
            break;
        if (buffer[510] != 0x55 || buffer[511] != 0xAA) {
            screen_buffer_add("\ntest_logical: \nPartition sector doesn't have the endmark 0xAA55\n");
            break;
        }
        // This first pass over the four entries only gathers counts for warnings. An entry that is
        // reported here is still read by the second pass.
        unsigned int nb_boot = 0, nb_link = 0, nb_multiboot = 0, nb_hidden = 0, nb_data = 0;
        for (unsigned int i = 0; i < 4; i++) {
            const struct partition_dos *entry = entry_at(buffer, i);
            if (entry->boot_ind == 0x80)
                nb_boot++;
            switch (entry->sys_ind) {
            case P_NO_OS: break;
            case P_EXTENDED: case P_EXTENDX: case P_LINUXEXTENDX: nb_link++; break;
            case P_OS2MB: nb_multiboot++; break;
            case P_16FATH: case P_16FATBDH: case P_NTFSH: nb_hidden++; break;
            default: nb_data++; break;
            }
        }
        if (nb_hidden > 0)
            screen_buffer_add("Partition must not be hidden\n");
        if (nb_multiboot > 0)
            screen_buffer_add("Multiboot must be a primary partition, not a logical\n");
        if (nb_link > 1)
            screen_buffer_add("A logical partition must not have more than one link to another logical partition\n");
        if (nb_data > 1)
            screen_buffer_add("A logical partition must contain only one partition\n");
        if (nb_boot > 0)
            screen_buffer_add("Logical partition must not be bootable\n");
        // Stays 0 until a link of this sector has been accepted. If several are accepted, the last
        // one decides where the walk goes on.
        uint64_t next_position = 0;
        int link_accepted = 0;
        for (unsigned int i = 0; i < 4; i++) {
            const struct partition_dos *entry = entry_at(buffer, i);
            if (entry->sys_ind == P_NO_OS)
                continue;
            if (verbose > 1)
                log_dos_entry(entry);
            partition_t *partition = partition_new(&arch_i386);
            if (is_extended(entry->sys_ind)) {
                // With the extended partition at sector 2048, a link whose start4 is 4096 leads to
                // sector 6144, whichever EBR holds it.
                i386_entry2partition(disk, ext_start, partition, entry, STATUS_EXT_IN_EXT, order,
                                     verbose, saveheader);
                aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
                add_entry_message(partition);
                // A link to the first sector of the extended partition also counts as outside,
                // since that sector is the head of the chain. The test only warns; the link is
                // still offered to the list.
                if (partition->part_offset <= ext_start || part_end(partition) > ext_end) {
                    screen_buffer_add("Must be in extended partition\n");
                    aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, &ext_copy);
                    aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
                } else {
                    for (const list_part_t *e = list_part; e != NULL; e = e->next) {
                        const partition_t *other = e->part;
                        // Links already in the list describe the areas of earlier logical
                        // partitions, so an overlap means two chain members claim the same space.
                        if (other->status == STATUS_EXT_IN_EXT &&
                            other->part_offset <= part_end(partition) &&
                            partition->part_offset <= part_end(other)) {
                            screen_buffer_add("Logical partition must be in its own extended partition\n");
                            aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, other);
                            aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
                        }
                    }
                }
                // Saved first because insert_or_free may free the record.
                const uint64_t link_start = partition->part_offset;
                if (insert_or_free(&list_part, partition)) {
                    accepted++;
                    link_accepted = 1;
                    next_position = link_start;
                }
            } else {
                // Here the base is the current EBR: at sector 6144, a start4 of 2048 puts the
                // logical partition at sector 8192.
                i386_entry2partition(disk, position, partition, entry, STATUS_LOG, order, verbose,
                                     saveheader);
                // The number is used up even if the list refuses the record. Links do not advance
                // it; they carry the number the next logical partition will get.
                order++;
                aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
                add_entry_message(partition);
                if (partition->part_offset <= ext_start || part_end(partition) > ext_end) {
                    screen_buffer_add("Space conflict between the following two partitions\n");
                    aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, &ext_copy);
                    aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
                }
                if (insert_or_free(&list_part, partition))
                    accepted++;
            }
        }
        // Links and data entries both count, so a usual EBR with one of each adds two and the
        // limit is reached after 16 such sectors. It also bounds a chain that would otherwise go
        // on.
        if (!link_accepted || accepted >= 32)
            break;
        position = next_position;
    }
    return list_part;
}

// Passes the result of a content check through unchanged and, when it is not 0, logs the type and
// shows the partition. A NULL message leaves just the partition's line on the screen.
int check_part_aux(disk_t *disk, const int verbose, partition_t *partition, const int saveheader,
                   const char *message, int result)
{
    if (result == 0)
        return 0;
    log_error("check_part_i386 failed for partition type %02X\n", partition->part_type_i386);
    aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
    if (message != NULL)
        screen_buffer_add("%s", message);
    (void)verbose;
    (void)saveheader; // header backups are not written: the system always passes 0
    return result;
}

} // namespace

// Returns static text, empty for BAD_NOERR. Most texts begin with a line break because they are
// shown below the partition's line.
const char *errmsg_i386_entry2partition(const errcode_type_t errcode)
{
    switch (errcode) {
    case BAD_SS: return "\nWarning: Bad starting sector (CHS and LBA don't match)";
    case BAD_ES: return "\nWarning: Bad ending sector (CHS and LBA don't match)";
    case BAD_SH: return "\nWarning: Bad starting head (CHS and LBA don't match)";
    case BAD_EH: return "\nWarning: Bad ending head (CHS and LBA don't match)";
    case BAD_EBS: return "\nPartition end < start !";
    case BAD_RS: return "\nBad relative sector.";
    case BAD_SC: return "\nWarning: Bad starting cylinder (CHS and LBA don't match)";
    case BAD_EC: return "\nWarning: Bad ending cylinder (CHS and LBA don't match)";
    case BAD_SCOUNT: return "\nBad sector count.";
    case BAD_NOERR: return "";
    }
    // Reached only by a value outside the listed codes; the empty string lets the caller go on
    // printing.
    log_critical("errmsg_i386_entry2partition: unhandled error\n");
    return "";
}

// Logs the entry as stored: start4 stays relative to its base and nothing is checked against the
// disk geometry. Types without a name are shown in hex, padded to about the same width.
void log_dos_entry(const struct partition_dos *entry)
{
    const char *name = i386_type_name(entry->sys_ind);
    if (name != NULL)
        log_info(" %-20s ", name);
    else
        log_info(" Sys=%02X               ", entry->sys_ind);
    log_info("%4u %3u %2u %4u %3u %2u %10lu %10lu\n", s_cyl(entry), s_head(entry), s_sect(entry),
             e_cyl(entry), e_head(entry), e_sect(entry), (unsigned long)entry->start4,
             (unsigned long)entry->size4);
}

// Derives a geometry from the highest ending cylinder, head and sector among the used entries.
// Returns 1 and leaves *geometry alone when the endmark is missing; otherwise returns 0, even if
// no plausible geometry was found, in which case the three stored values are 0.
int get_geometry_from_i386mbr(const unsigned char *sector, const int verbose,
                              CHSgeometry_t *geometry)
{
    if (verbose > 1)
        log_trace("get_geometry_from_i386mbr\n");
    if (sector[0x1FE] != 0x55 || sector[0x1FF] != 0xAA)
        return 1;
    CHSgeometry_t found = {0, 0, 0, 0};
    for (unsigned int i = 0; i < 4; i++) {
        const struct partition_dos *entry = entry_at(sector, i);
        if (entry->sys_ind == P_NO_OS)
            continue;
        // Cylinders and heads are numbered from 0 and need the + 1 to become counts; sectors are
        // numbered from 1 and do not. An entry ending at head 254, sector 63 gives 255 heads and
        // 63 sectors.
        if (found.cylinders < e_cyl(entry) + 1)
            found.cylinders = e_cyl(entry) + 1;
        if (found.heads_per_cylinder < e_head(entry) + 1)
            found.heads_per_cylinder = e_head(entry) + 1;
        if (found.sectors_per_head < e_sect(entry))
            found.sectors_per_head = e_sect(entry);
    }
    // With 32 sectors per head, whatever head count was found is accepted. With 63 it must be one
    // of the listed ones: 255 passes, while 100 falls through to the zeros.
    if (found.sectors_per_head == 32) {
        log_info("Geometry from i386 MBR: head=%u sector=%u\n", found.heads_per_cylinder,
                 found.sectors_per_head);
    } else if (found.sectors_per_head == 63 &&
               (found.heads_per_cylinder == 16 || found.heads_per_cylinder == 32 ||
                found.heads_per_cylinder == 64 || found.heads_per_cylinder == 128 ||
                found.heads_per_cylinder == 240 || found.heads_per_cylinder == 255)) {
        log_info("Geometry from i386 MBR: head=%u sector=%u\n", found.heads_per_cylinder,
                 found.sectors_per_head);
    } else {
        if (found.sectors_per_head > 0)
            log_warning("Geometry from i386 MBR: head=%u sector=%u\n", found.heads_per_cylinder,
                        found.sectors_per_head);
        // Zeros tell the caller that the table gives no usable geometry, for instance when no
        // partition ends on a track's last sector.
        found.cylinders = 0;
        found.heads_per_cylinder = 0;
        found.sectors_per_head = 0;
    }
    geometry->cylinders = found.cylinders;
    geometry->heads_per_cylinder = found.heads_per_cylinder;
    geometry->sectors_per_head = found.sectors_per_head;
    return 0;
}

// Fills the record from an on-disk entry, notes the first inconsistency in errcode, then has the
// contents checked. The record is reset first, so nothing it held survives. A bad entry is still
// delivered in full; it is up to the caller to show errcode.
void i386_entry2partition(disk_t *disk, const uint64_t base, partition_t *partition,
                          const struct partition_dos *entry, const status_type_t status,
                          const unsigned int order, const int verbose, const int saveheader)
{
    const uint32_t ss = disk_sector_size(disk);
    partition_reset(partition, &arch_i386);
    partition->part_type_i386 = entry->sys_ind;
    // The cast makes the product 64 bits wide: 8388608 sectors of 512 bytes are already 4 GiB and
    // would wrap to 0 in 32 bits.
    partition->part_offset = base + (uint64_t)entry->start4 * ss;
    partition->part_size = (uint64_t)entry->size4 * ss;
    partition->order = order;
    // STATUS_PRIM is a request to work out the exact status from the entry: extended, bootable or
    // plain primary. Other statuses are stored as given, whatever the boot flag says.
    if (status == STATUS_PRIM) {
        if (is_extended(entry->sys_ind)) {
            partition->status = STATUS_EXT;
            partition->upart_type = UP_EXTENDED;
        } else if (entry->boot_ind != 0) {
            partition->status = STATUS_PRIM_BOOT;
        } else {
            partition->status = STATUS_PRIM;
        }
    } else {
        partition->status = status;
    }
    const CHSgeometry_t *g = &disk->geom;
    // Range checks against the disk geometry, where the first failure wins. Sector 0 is refused
    // because sectors count from 1, while a head or cylinder equal to the count is already one too
    // far.
    if (s_sect(entry) == 0 || s_sect(entry) > g->sectors_per_head)
        partition->errcode = BAD_SS;
    else if (e_sect(entry) == 0 || e_sect(entry) > g->sectors_per_head)
        partition->errcode = BAD_ES;
    else if (s_head(entry) >= g->heads_per_cylinder)
        partition->errcode = BAD_SH;
    else if (s_cyl(entry) >= g->cylinders)
        partition->errcode = BAD_SC;
    else if (e_head(entry) >= g->heads_per_cylinder)
        partition->errcode = BAD_EH;
    else if (e_cyl(entry) >= g->cylinders)
        partition->errcode = BAD_EC;
    // Start address against the CHS fields.
    {
        const uint32_t cylinder = offset2cylinder(disk, partition->part_offset);
        const uint32_t chs_lba = C_H_S2LBA(disk, s_cyl(entry), s_head(entry), s_sect(entry));
        const uint64_t lba = partition->part_offset / ss;
        // CHS fields cannot express cylinders above 1023. Below that limit both addresses must
        // agree exactly; beyond it the cylinder field may hold 1023 or the cylinder modulo 1024,
        // so cylinder 1500 passes with 1023 or 476, and head and sector are not compared.
        const int mismatch = cylinder < 1024 ? (uint64_t)chs_lba != lba
                                             : !(s_cyl(entry) == 1023 || s_cyl(entry) == cylinder % 1024);
        if (mismatch) {
            log_error("BAD_RS LBA=%lu %lu\n", (unsigned long)lba, (unsigned long)chs_lba);
            // A range error found earlier is more specific and is kept.
            if (partition->errcode == BAD_NOERR)
                partition->errcode = BAD_RS;
        }
    }
    // End address.
    {
        // Offset of the partition's last sector, since the ending CHS names that sector and not
        // the one after it.
        const uint64_t last = partition->part_offset + partition->part_size - ss;
        const uint32_t cylinder = offset2cylinder(disk, last);
        const uint32_t chs_lba = C_H_S2LBA(disk, e_cyl(entry), e_head(entry), e_sect(entry));
        const int mismatch = cylinder < 1024 ? (uint64_t)chs_lba != last / ss
                                             : !(e_cyl(entry) == 1023 || e_cyl(entry) == cylinder % 1024);
        if (mismatch && partition->errcode == BAD_NOERR)
            partition->errcode = BAD_SCOUNT;
    }
    // partition_reset was given arch_i386, so this leads to check_part_i386. Its result is
    // dropped: a failed content check leaves messages but does not reject the entry.
    if (partition->arch->check_part != NULL)
        partition->arch->check_part(disk, verbose, partition, saveheader);
}

// Reads the four MBR entries, warns about them, then adds the logical partitions. The caller owns
// the returned list. NULL means a read error, a missing endmark or a table without entries; the
// screen buffer tells the first two apart from the last.
list_part_t *read_part_i386(disk_t *disk, const int verbose, const int saveheader)
{
    const uint32_t ss = disk_sector_size(disk);
    // Clears earlier messages so that the buffer describes this read alone.
    screen_buffer_reset();
    unsigned char *buffer = sector_buffer(ss);
    if (disk->pread(disk, buffer, ss, 0) != (int)ss) {
        screen_buffer_add("\nPartition: Read error\n");
        free(buffer);
        return NULL;
    }
    CHSgeometry_t geometry;
    // Just the return value matters here: it reports a missing endmark. The geometry found is not
    // used further in this function.
    if (get_geometry_from_i386mbr(buffer, verbose, &geometry) != 0) {
        screen_buffer_add("\nPartition sector doesn't have the endmark 0xAA55\n");
        free(buffer);
        return NULL;
    }
    list_part_t *list_part = NULL;
    for (unsigned int i = 0; i < 4; i++) {
        const struct partition_dos *entry = entry_at(buffer, i);
        if (entry->sys_ind == P_NO_OS)
            continue;
        // A non-extended entry is passed as STATUS_PRIM so that i386_entry2partition can raise it
        // to STATUS_PRIM_BOOT from its boot flag.
        const status_type_t status =
            (entry->sys_ind == P_EXTENDED || entry->sys_ind == P_EXTENDX ||
             entry->sys_ind == P_LINUXEXTENDX)
                ? STATUS_EXT
                : STATUS_PRIM;
        partition_t *partition = partition_new(&arch_i386);
        // MBR entries are relative to the start of the disk, hence base 0. The order is the slot
        // number, not a running count: with slots 0 and 2 in use, the partitions get 1 and 3.
        i386_entry2partition(disk, 0, partition, entry, status, i + 1, verbose, saveheader);
        if (verbose > 1)
            log_dos_entry(entry);
        aff_part_buffer(AFF_PART_ORDER | AFF_PART_STATUS, disk, partition);
        add_entry_message(partition);
        insert_or_free(&list_part, partition);
    }
    free(buffer);
    // Both tests must run before the logical partitions are added. Afterwards the extended
    // partition would be reported as conflicting with its own contents.
    test_MBR_data(list_part);
    test_MBR_over(disk, list_part);
    list_part = get_ext_data_i386(disk, list_part, verbose, saveheader);
    get_geometry_from_list_part(disk, list_part, verbose);
    return list_part;
}

// Picks the content checks that fit the type byte. Returns 0 when the contents match or no check
// applies, otherwise the result of the last check tried.
int check_part_i386(disk_t *disk, const int verbose, partition_t *partition, const int saveheader)
{
    int ret;
    switch (partition->part_type_i386) {
    case P_12FAT: case P_16FAT: case P_16FATBD: case P_32FAT: case P_32FAT_LBA:
    case P_16FATBD_LBA: case P_12FATH: case P_16FATH: case P_16FATBDH: case P_32FATH:
    case P_32FAT_LBAH: case P_16FATBD_LBAH:
        ret = check_FAT(disk, partition, verbose);
        return check_part_aux(disk, verbose, partition, saveheader, "Invalid FAT boot sector\n", ret);
    case P_NTFS: case P_NTFSH:
        ret = check_NTFS(disk, partition, verbose, 0);
        // NTFS and exFAT share this type byte, so a failure is reported only when neither is
        // recognised.
        if (ret != 0)
            ret = check_exFAT(disk, partition);
        return check_part_aux(disk, verbose, partition, saveheader, "Invalid NTFS or exFAT boot\n", ret);
    // These types are accepted without looking at their contents.
    case P_EXTENDED: case P_EXTENDX: case P_NETWARE: case P_LINUXEXTENDX:
        return 0;
    case P_LINSWAP:
        return check_part_aux(disk, verbose, partition, saveheader, NULL,
                              check_Linux_SWAP(disk, partition));
    case P_LINUX:
        return check_part_aux(disk, verbose, partition, saveheader,
                              "No ext2, JFS, Reiser, cramfs or XFS marker\n",
                              check_linux(disk, partition, verbose));
    case P_LVM:
        // One type byte stands for both LVM formats; the second is tried only when the first does
        // not match.
        ret = check_LVM(disk, partition, verbose);
        if (ret != 0)
            ret = check_LVM2(disk, partition, verbose);
        return check_part_aux(disk, verbose, partition, saveheader, "No LVM or LVM2 structure\n", ret);
    case P_FREEBSD:
        return check_part_aux(disk, verbose, partition, saveheader, "Invalid BSD disklabel\n",
                              check_BSD(disk, partition, verbose, 8));
    case P_OPENBSD:
        return check_part_aux(disk, verbose, partition, saveheader, NULL,
                              check_BSD(disk, partition, verbose, 16));
    case P_NETBSD:
        return check_part_aux(disk, verbose, partition, saveheader, NULL,
                              check_BSD(disk, partition, verbose, 8));
    case P_HFS:
        // HFS and HFS+ share a type as well, so the message appears only after both checks have
        // failed.
        ret = check_HFS(disk, partition, verbose);
        if (ret != 0)
            ret = check_HFSP(disk, partition, verbose);
        return check_part_aux(disk, verbose, partition, saveheader, "No HFS or HFS+ structure\n", ret);
    case P_SUN:
        return check_part_aux(disk, verbose, partition, saveheader, NULL,
                              check_sun_i386(disk, partition, verbose));
    case P_BEOS:
        return check_part_aux(disk, verbose, partition, saveheader, NULL,
                              check_BeFS(disk, partition));
    case P_RAID:
        return check_part_aux(disk, verbose, partition, saveheader, "Invalid RAID superblock\n",
                              check_MD(disk, partition, verbose));
    default:
        if (verbose > 0)
            log_warning("check_part_i386 %u type %02X: no test\n", partition->order,
                        partition->part_type_i386);
        // A type without a test is not an error, so it passes with at most a log line.
        return 0;
    }
}

const char *get_partition_typename_i386(const partition_t *partition)
{
    return i386_type_name(partition->part_type_i386);
}

unsigned int get_part_type_i386(const partition_t *partition)
{
    return partition->part_type_i386;
}

// Being known is not the same as having a name: i386_type_name has rows for both types refused
// here.
int is_part_known_i386(const partition_t *partition)
{
    return partition->part_type_i386 != P_NO_OS && partition->part_type_i386 != 0xFF;
}

// ---------------------------------------------------------------------------------------
// Table writing and editing
// ---------------------------------------------------------------------------------------
// A boot program of our own: prints a line through the video BIOS and halts.
//   cli; xor ax,ax; mov ds,ax; mov ss,ax; mov sp,0x7C00; sti; cld; mov si,msg
//   next: lodsb; test al,al; jz halt; mov ah,0x0E; mov bx,7; int 0x10; jmp next
//   halt: cli; hlt; jmp $-1
const unsigned char mbr_boot_code_i386[440] = {
    0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0xFC, 0xBE, 0x21, 0x7C,
    0xAC, 0x84, 0xC0, 0x74, 0x09, 0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0xEB, 0xF2,
    0xFA, 0xF4, 0xEB, 0xFD,
    'T', 'h', 'i', 's', ' ', 'd', 'i', 's', 'k', ' ', 'h', 'o', 'l', 'd', 's', ' ', 'n', 'o',
    ' ', 'o', 'p', 'e', 'r', 'a', 't', 'i', 'n', 'g', ' ', 's', 'y', 's', 't', 'e', 'm', '.',
    '\r', '\n', 0};

namespace {

// Packs an address into the three CHS bytes. The cylinder has 10 bits: the low eight go to cyl and
// the top two to bits 6 and 7 of the sector byte. Cylinder 600, sector 1 becomes cyl 0x58 and
// sector 0x81.
void put_chs(const disk_t *disk, const uint64_t offset, uint8_t *head, uint8_t *sector, uint8_t *cyl)
{
    CHS_t chs;
    offset2CHS(disk, offset, &chs);
    // Too far for 10 bits: the fields are set to cylinder 1023 with the last head and sector, a
    // form i386_entry2partition accepts for such addresses when it reads the entry back.
    if (chs.cylinder >= 1024) {
        *cyl = 0xFF;
        *head = (uint8_t)(disk->geom.heads_per_cylinder - 1);
        *sector = (uint8_t)(disk->geom.sectors_per_head | 0xC0);
        return;
    }
    *head = (uint8_t)chs.head;
    *sector = (uint8_t)((chs.sector & 0x3F) | ((chs.cylinder >> 2) & 0xC0));
    *cyl = (uint8_t)(chs.cylinder & 0xFF);
}

void log_entries(const unsigned char *sector)
{
    for (unsigned int i = 0; i < 4; i++)
        log_dos_entry(entry_at(sector, i));
}

// Silent when the first 512 bytes are equal. Otherwise dumps both sectors and lists each changed
// byte as offset, old value, new value.
void log_differences(const unsigned char *old_sector, const unsigned char *new_sector)
{
    if (memcmp(old_sector, new_sector, 512) == 0)
        return;
    log_info("\nSectors are different.\n");
    log_info("buffer_org\n");
    dump_log(old_sector, 512);
    log_info("buffer\n");
    dump_log(new_sector, 512);
    for (unsigned int i = 0; i < 512; i++)
        if (old_sector[i] != new_sector[i])
            log_info("%02X %02X %02X\n", i, old_sector[i], new_sector[i]);
}

// Rebuilds sector 0 from the list, so a slot no partition claims ends up empty. Returns the number
// of failed writes, 0 or 1. In read-only mode everything but the write is done, which gives the
// log of a trial run.
int write_mbr_i386(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose)
{
    const uint32_t ss = disk_sector_size(disk);
    if (ss < 512)
        return 0;
    if (verbose > 0)
        log_trace("\nwrite_mbr_i386: starting...\n");
    unsigned char *buffer = sector_buffer(ss);
    unsigned char *buffer_org = sector_buffer(ss);
    // A failed read is not fatal: the zeroed sector has no endmark, so the boot program of this
    // handler is stored.
    if (disk->pread(disk, buffer_org, ss, 0) != (int)ss) {
        log_error("\nPartition: Read error\n");
        memset(buffer_org, 0, ss);
    }
    if (buffer_org[0x1FE] == 0x55 && buffer_org[0x1FF] == 0xAA) {
        // Copying stops at the table, which keeps the boot code and drops the old entries.
        memcpy(buffer, buffer_org, TAB_PART);
    } else {
        memcpy(buffer, mbr_boot_code_i386, sizeof(mbr_boot_code_i386));
        if (verbose > 0)
            log_info("Store new MBR code\n");
    }
    // A sector starting with "ER" would still carry the mark of another partition scheme, so its
    // first byte is cleared.
    if (buffer[0] == 'E' && buffer[1] == 'R')
        buffer[0] = 0;
    buffer[0x1FE] = 0x55;
    buffer[0x1FF] = 0xAA;
    for (const list_part_t *e = list_part; e != NULL; e = e->next) {
        const partition_t *p = e->part;
        switch (p->status) {
        case STATUS_PRIM:
        case STATUS_PRIM_BOOT:
        case STATUS_EXT:
            // The order chooses the slot, so init_part_order_i386 has to run before writing. A
            // partition with an order outside 1 to 4 gets no entry here.
            if (p->order >= 1 && p->order <= 4)
                partition2_i386_entry(disk, 0, p,
                                      (struct partition_dos *)(buffer + TAB_PART + 16 * (p->order - 1)));
            break;
        // Logical partitions have no place in the MBR; write_all_log_i386 writes them.
        case STATUS_LOG:
            break;
        default:
            log_critical("write_mbr_i386: severe error\n");
            break;
        }
    }
    if (verbose > 1) {
        log_entries(buffer);
        log_differences(buffer_org, buffer);
    }
    int failures = 0;
    if (ro == 0 && disk->pwrite(disk, buffer, ss, 0) != (int)ss)
        failures++;
    free(buffer);
    free(buffer_org);
    return failures;
}

// Writes one EBR per logical partition: slot 0 describes the partition, slot 1 links to the next
// EBR. The first EBR sits at the start of the extended partition, each later one in the gap before
// its partition. Returns 1 if a write failed, and 0 when there is no extended partition.
int write_all_log_i386(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose)
{
    if (verbose > 0)
        log_trace("write_all_log_i386: starting...\n");
    const partition_t *ext = NULL;
    const list_part_t *ext_element = NULL;
    for (const list_part_t *e = list_part; e != NULL; e = e->next) {
        if (e->part->status != STATUS_EXT)
            continue;
        // The first extended partition with a proper type is used; further ones are logged and
        // ignored.
        if (!is_extended(e->part->part_type_i386)) {
            log_critical("write_all_log_i386: STATUS_EXT with bad part_type\n");
        } else if (ext != NULL) {
            log_critical("write_all_log_i386: pos_ext already defined\n");
        } else {
            ext = e->part;
            ext_element = e;
        }
    }
    if (ext == NULL) {
        log_info("No extended partition\n");
        return 0;
    }
    const uint32_t ss = disk_sector_size(disk);
    // Used as a divisor when EBRs are placed, so an unknown geometry falls back to 1, which makes
    // every sector a track of its own.
    const uint32_t sectors = disk->geom.sectors_per_head != 0 ? disk->geom.sectors_per_head : 1;
    int result = 0;
    unsigned char buffer[512];
    unsigned char buffer_org[512];
    uint64_t ebr = ext->part_offset;
    // The search starts behind the extended partition, so logical partitions must follow it in the
    // list.
    const list_part_t *e = ext_element->next;
    while (e != NULL && e->part->status != STATUS_LOG)
        e = e->next;
    // An extended partition without logical ones still gets an EBR with four empty entries;
    // otherwise the old chain on the disk would be found again at the next read.
    if (e == NULL) {
        if (disk->pread(disk, buffer_org, 512, ebr) != 512)
            memset(buffer_org, 0, 512);
        memset(buffer, 0, 512);
        memcpy(buffer, buffer_org, TAB_PART);
        buffer[0x1FE] = 0x55;
        buffer[0x1FF] = 0xAA;
        if (ro == 0 && disk->pwrite(disk, buffer, 512, ebr) != 512)
            result = 1;
        return result;
    }
    while (e != NULL) {
        const partition_t *logical = e->part;
        const list_part_t *next = e->next;
        // Looks ahead to the next logical partition, because the current EBR has to contain the
        // link to it.
        while (next != NULL && next->part->status != STATUS_LOG)
            next = next->next;
        if (disk->pread(disk, buffer_org, 512, ebr) != 512)
            memset(buffer_org, 0, 512);
        memset(buffer, 0, 512);
        // The bytes in front of the table are carried over from the disk; only the entries and the
        // endmark are new.
        memcpy(buffer, buffer_org, TAB_PART);
        buffer[0x1FE] = 0x55;
        buffer[0x1FF] = 0xAA;
        // The partition is stored relative to its own EBR and the link below relative to the
        // extended partition, the same two bases get_ext_data_i386 uses for reading.
        partition2_i386_entry(disk, ebr, logical, (struct partition_dos *)(buffer + TAB_PART));
        if (verbose > 0) {
            CHS_t chs;
            offset2CHS(disk, ebr, &chs);
            log_info("write_all_log_i386: CHS: %u/%u/%u,lba=%lu\n", chs.cylinder, chs.head,
                     chs.sector, (unsigned long)(ebr / ss));
        }
        uint64_t next_ebr = 0;
        if (next != NULL) {
            const uint64_t next_start = next->part->part_offset / ss;
            const uint64_t last_current = (logical->part_offset + logical->part_size - 1) / ss;
            // Sector 1 of the track before the next logical partition...
            uint64_t before = next_start - 1;
            // Finds the start of the last whole track that ends before the next partition. With 63
            // sectors per track, a partition at 126 gives 63; one at 130 also gives 63, because
            // the track starting at 126 is cut by the partition.
            uint64_t candidate = (before % sectors == sectors - 1 ? before : before - sectors) / sectors * sectors;
            // Less than a track in front makes the subtraction above wrap. Setting 0 sends the
            // choice to the next fallback, since 0 is never beyond the current partition's end.
            if (before < sectors)
                candidate = 0;
            if (verbose > 1)
                log_verbose("nextext_start %lu/%u/%u %lu ? %lu\n",
                            (unsigned long)offset2cylinder(disk, candidate * ss),
                            offset2head(disk, candidate * ss), offset2sector(disk, candidate * ss),
                            (unsigned long)candidate, (unsigned long)last_current);
            // The EBR must lie behind the current partition. For a next start of 130: if the
            // current one ends at 100, 63 is refused and 126 taken; if it ends at 127, 126 is
            // refused too and 129 remains.
            if (candidate <= last_current) {
                // ...else sector 1 of the track holding the sector just before it...
                candidate = before / sectors * sectors;
                if (verbose > 1)
                    log_verbose("nextext_start %lu/%u/%u %lu ? %lu\n",
                                (unsigned long)offset2cylinder(disk, candidate * ss),
                                offset2head(disk, candidate * ss), offset2sector(disk, candidate * ss),
                                (unsigned long)candidate, (unsigned long)last_current);
                if (candidate <= last_current)
                    candidate = before; // ...else that sector itself
            }
            next_ebr = candidate * ss;
            partition_t link;
            memset(&link, 0, sizeof(link));
            link.part_type_i386 = P_EXTENDED;
            link.status = STATUS_EXT_IN_EXT;
            link.part_offset = next_ebr;
            // The link spans its EBR, the gap and the partition behind it, up to the end of the
            // next logical partition.
            link.part_size = next->part->part_offset + next->part->part_size - next_ebr;
            partition2_i386_entry(disk, ext->part_offset, &link,
                                  (struct partition_dos *)(buffer + TAB_PART + 16));
        }
        // Sectors are logged in detail only in read-only mode, where nothing reaches the disk.
        if (verbose > 1 && ro != 0) {
            log_entries(buffer);
            log_differences(buffer_org, buffer);
        }
        // A failed write is remembered, but the rest of the chain is still written.
        if (ro == 0 && disk->pwrite(disk, buffer, 512, ebr) != 512)
            result = 1;
        if (next == NULL)
            break;
        // The next round must write its EBR exactly where the link just stored points.
        ebr = next_ebr;
        e = next;
    }
    return result;
}

} // namespace

// The inverse of i386_entry2partition. The sector address is stored relative to base, while the
// CHS fields are absolute. The offset must not be below base, or the unsigned difference wraps,
// and the size must be above zero for the end address.
void partition2_i386_entry(const disk_t *disk, const uint64_t base, const partition_t *partition,
                           struct partition_dos *entry)
{
    const uint32_t ss = disk_sector_size(disk);
    memset(entry, 0, sizeof(*entry));
    entry->boot_ind = partition->status == STATUS_PRIM_BOOT ? 0x80 : 0;
    entry->sys_ind = (uint8_t)partition->part_type_i386;
    const uint64_t start = (partition->part_offset - base) / ss;
    const uint64_t size = partition->part_size / ss;
    // Both fields are 32 bits wide and are capped instead of wrapped. A P_GPT entry for a 3 TiB
    // disk with 512-byte sectors would need about 6.4 billion sectors and gets 0xFFFFFFFF.
    entry->start4 = start > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)start;
    entry->size4 = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size;
    put_chs(disk, partition->part_offset, &entry->head, &entry->sector, &entry->cyl);
    put_chs(disk, partition->part_offset + partition->part_size - 1, &entry->end_head,
            &entry->end_sector, &entry->end_cyl);
}

// Writes the MBR, then the EBR chain even if the MBR failed, and syncs once at the end. The result
// is 0 on success and otherwise the sum of both parts, at most 2.
int write_part_i386(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose)
{
    int res = write_mbr_i386(disk, list_part, ro, verbose);
    res += write_all_log_i386(disk, list_part, ro, verbose);
    disk->sync(disk);
    return res;
}

// Replaces the boot code and keeps the table: the program is 440 bytes long and ends before the
// entries. If the sector cannot be read, it starts from zeros and the table is written empty.
int write_MBR_code_i386(disk_t *disk)
{
    const uint32_t ss = disk_sector_size(disk);
    unsigned char *buffer = sector_buffer(ss);
    if (disk->pread(disk, buffer, ss, 0) != (int)ss)
        memset(buffer, 0, ss);
    memcpy(buffer, mbr_boot_code_i386, sizeof(mbr_boot_code_i386));
    buffer[0x1FE] = 0x55;
    buffer[0x1FF] = 0xAA;
    const int res = disk->pwrite(disk, buffer, ss, 0) != (int)ss ? 1 : 0;
    disk->sync(disk);
    free(buffer);
    return res;
}

// Empties the table and breaks the signatures of other schemes near the start of the disk, so that
// they are not detected afterwards. EBRs are not touched; nothing points to them any more.
int erase_list_part_i386(disk_t *disk)
{
    const uint32_t ss = disk_sector_size(disk);
    // One read and one write must cover offset 1536 and the start of sector 1. That is 2048 bytes
    // with 512-byte sectors and 8192 with 4096-byte ones.
    const uint32_t size = 2048 > 2 * ss ? 2048 : 2 * ss;
    unsigned char *buffer = (unsigned char *)MALLOC(size);
    if (disk->pread(disk, buffer, size, 0) != (int)size) {
        free(buffer);
        return 1;
    }
    memset(buffer + TAB_PART, 0, 64);
    if (buffer[0] == 'E' && buffer[1] == 'R')
        buffer[0] = 0;
    if (memcmp(buffer + 1536, "BRFR", 4) == 0)
        memset(buffer + 1536, 0, 4);
    // Sector 1 holds the primary GPT header. Without its signature the header is no longer
    // recognised; the backup at the end of the disk stays as it is.
    if (memcmp(buffer + ss, "EFI PART", 8) == 0)
        memset(buffer + ss, 0, 8);
    const int res = disk->pwrite(disk, buffer, size, 0) != (int)size ? 1 : 0;
    disk->sync(disk);
    free(buffer);
    return res;
}

// Returns 1 and leaves the partition as it was for a type that does not fit the one-byte field,
// for 0, which marks a free slot, and for extended types, which describe a container rather than a
// partition with data.
int set_part_type_i386(partition_t *partition, unsigned int part_type)
{
    if (part_type == 0 || part_type > 255 || is_extended(part_type))
        return 1;
    partition->part_type_i386 = part_type;
    return 0;
}

// A logical partition needs room in front of it for its EBR. A start on head 0 is taken as
// primary, and so is 0/1/1, whose preceding track begins with the MBR. With 63 sectors per track,
// sector 63 is 0/1/1 and cannot be logical, whereas sector 2048 can.
int parti386_can_be_ext(const disk_t *disk, const partition_t *partition)
{
    const unsigned int head = offset2head(disk, partition->part_offset);
    return head != 0 && !(offset2cylinder(disk, partition->part_offset) == 0 && head == 1 &&
                          offset2sector(disk, partition->part_offset) == 1);
}

// Steps through deleted, primary, bootable, logical and back to deleted, leaving out logical where
// the start does not allow it. An extended partition goes to deleted through the default branch.
void set_next_status_i386(const disk_t *disk, partition_t *partition)
{
    switch (partition->status) {
    case STATUS_DELETED: partition->status = STATUS_PRIM; break;
    case STATUS_PRIM: partition->status = STATUS_PRIM_BOOT; break;
    case STATUS_PRIM_BOOT:
        partition->status = parti386_can_be_ext(disk, partition) ? STATUS_LOG : STATUS_DELETED;
        break;
    default: partition->status = STATUS_DELETED; break;
    }
}

// The same cycle backwards. From deleted it enters at logical, or at bootable when the partition
// cannot be logical.
void set_prev_status_i386(const disk_t *disk, partition_t *partition)
{
    switch (partition->status) {
    case STATUS_PRIM: partition->status = STATUS_DELETED; break;
    case STATUS_PRIM_BOOT: partition->status = STATUS_PRIM; break;
    case STATUS_LOG: partition->status = STATUS_PRIM_BOOT; break;
    default:
        partition->status = parti386_can_be_ext(disk, partition) ? STATUS_LOG : STATUS_PRIM_BOOT;
        break;
    }
}

// Numbers primaries from 1 and logical partitions from 5, each in list order: primary, logical,
// logical, primary become 1, 5, 6, 2. Deleted partitions keep their old number.
list_part_t *init_part_order_i386(const disk_t *disk, list_part_t *list_part)
{
    (void)disk;
    unsigned int nbr_prim = 1, nbr_log = 5;
    for (list_part_t *e = list_part; e != NULL; e = e->next) {
        switch (e->part->status) {
        case STATUS_PRIM:
        case STATUS_PRIM_BOOT:
        case STATUS_EXT:
            e->part->order = nbr_prim++;
            break;
        case STATUS_LOG:
            e->part->order = nbr_log++;
            break;
        case STATUS_DELETED:
            break;
        default:
            log_critical("init_part_order_i386: severe error\n");
            break;
        }
    }
    return list_part;
}

// Returns 1 for a layout an MBR cannot express: more than one bootable partition, more than one
// group of logical ones, more than four slots needed, or an overlap. It works on a sorted list
// that shares the partition records and leaves them unchanged.
int test_structure_i386(const list_part_t *list_part)
{
    list_part_t *sorted = gen_sorted_partition_list(list_part);
    unsigned int nbr_boot = 0, nbr_prim = 0, nbr_log_block = 0;
    int in_log_block = 0, bad = 0;
    for (const list_part_t *e = sorted; e != NULL; e = e->next) {
        const partition_t *p = e->part;
        switch (p->status) {
        case STATUS_PRIM_BOOT:
            nbr_boot++;
            /* fall through */
        case STATUS_PRIM:
            nbr_prim++;
            // A primary closes the current group. Logical, primary, logical therefore counts as
            // two groups and is refused, since a single extended partition would have to enclose
            // the primary.
            in_log_block = 0;
            break;
        case STATUS_LOG:
            // A logical partition cannot itself be a container.
            if (is_extended(p->part_type_i386))
                bad = 1;
            if (!in_log_block) {
                nbr_log_block++;
                in_log_block = 1;
            }
            break;
        default:
            log_critical("test_structure_i386: severe error\n");
            break;
        }
    }
    // A group of logical partitions costs one slot, that of its extended partition: three
    // primaries and a group fit, four primaries and a group do not.
    if (nbr_boot > 1 || nbr_log_block > 1 || nbr_prim + nbr_log_block > 4 ||
        is_part_overlapping(sorted) != 0)
        bad = 1;
    part_free_list_only(sorted);
    return bad;
}

namespace {

// Such partitions are passed over when the bootable one is chosen.
int swap_or_lvm(const partition_t *p)
{
    return p->part_type_i386 == P_LINSWAP || p->part_type_i386 == P_LVM;
}

// The first three partitions primary (the first that is not swap or LVM bootable), the
// rest logical.
void three_primaries(list_part_t *list)
{
    // Stopping at three leaves the fourth MBR slot for the extended partition. If the first three
    // are all swap or LVM, none becomes bootable.
    unsigned int n = 0;
    int boot_set = 0;
    for (list_part_t *e = list; e != NULL; e = e->next, n++) {
        if (n < 3) {
            e->part->status = STATUS_PRIM;
            if (!boot_set && !swap_or_lvm(e->part)) {
                e->part->status = STATUS_PRIM_BOOT;
                boot_set = 1;
            }
        } else {
            e->part->status = STATUS_LOG;
        }
    }
}

} // namespace

// Proposes a status for each found partition: sorts out conflicts, collects the rest in new_list,
// tries a layout and checks it with test_structure_i386. Because new_list shares the records of
// list_part, a status set through one is visible in the other.
void init_structure_i386(const disk_t *disk, list_part_t *list_part, const int verbose)
{
    // Leave out the partitions of another handler and both members of every overlapping pair.
    for (list_part_t *e = list_part; e != NULL; e = e->next)
        e->to_be_removed = (e->part->arch != &arch_i386);
    for (list_part_t *e = list_part; e != NULL; e = e->next) {
        if (e->to_be_removed)
            continue;
        for (list_part_t *f = e->next; f != NULL; f = f->next) {
            if (f->to_be_removed || f->part->arch != &arch_i386)
                continue;
            if (part_end(e->part) >= f->part->part_offset && part_end(f->part) >= e->part->part_offset) {
                e->to_be_removed = 1;
                f->to_be_removed = 1;
            }
        }
    }
    list_part_t *new_list = NULL;
    int aligned = 0;
    for (list_part_t *e = list_part; e != NULL; e = e->next) {
        // One partition whose start and size are both multiples of 1 MiB is enough to choose the
        // aligned layout. The rule based on heads and tracks says little about such disks.
        if (e->part->arch == &arch_i386 && e->part->part_offset % 1048576 == 0 &&
            e->part->part_size % 1048576 == 0)
            aligned = 1;
        if (!e->to_be_removed) {
            int insert_error = 0;
            new_list = insert_new_partition(new_list, e->part, 1, &insert_error);
        }
    }
    // Conflicting partitions end up deleted, while those of another handler keep the status they
    // had.
    for (list_part_t *e = list_part; e != NULL; e = e->next)
        if (e->to_be_removed && e->part->arch == &arch_i386)
            e->part->status = STATUS_DELETED;
    if (aligned) {
        three_primaries(new_list);
    } else {
        unsigned int nbr_prim = 0, nbr_log_block = 0;
        int in_block = 0;
        for (list_part_t *e = new_list; e != NULL; e = e->next) {
            // Counts the slots needed if each run of partitions that can be logical became one
            // group.
            if (!parti386_can_be_ext(disk, e->part)) {
                nbr_prim++;
                in_block = 0;
            } else if (!in_block) {
                nbr_log_block++;
                in_block = 1;
            }
        }
        if (verbose > 1)
            log_info("\nRes: nbr_prim %u, nbr_log_block %u, vista_partition=%u\n", nbr_prim,
                     nbr_log_block, 0u);
        if (nbr_prim + nbr_log_block <= 4) {
            // The last run of partitions that can be logical becomes logical, the others primary.
            list_part_t *last_run = NULL;
            int in_run = 0;
            for (list_part_t *e = new_list; e != NULL; e = e->next) {
                if (parti386_can_be_ext(disk, e->part)) {
                    if (!in_run)
                        last_run = e;
                    in_run = 1;
                } else {
                    in_run = 0;
                }
            }
            int boot_set = 0, logical = 0;
            for (list_part_t *e = new_list; e != NULL; e = e->next) {
                // If no partition can be logical, last_run is NULL, this never matches and all
                // become primary.
                if (e == last_run)
                    logical = 1;
                if (logical && !parti386_can_be_ext(disk, e->part))
                    logical = 0;
                if (logical) {
                    e->part->status = STATUS_LOG;
                } else {
                    e->part->status = STATUS_PRIM;
                    // Only the first suitable primary becomes bootable, since the structure test
                    // allows just one.
                    if (!boot_set && !swap_or_lvm(e->part)) {
                        e->part->status = STATUS_PRIM_BOOT;
                        boot_set = 1;
                    }
                }
            }
        }
        // A layout that does not pass is replaced by the simpler one with three primaries, which
        // is tested in turn below.
        if (test_structure_i386(new_list) != 0)
            three_primaries(new_list);
    }
    // If that does not fit either, all partitions are marked deleted, leaving the choice to the
    // user.
    if (test_structure_i386(new_list) != 0)
        for (list_part_t *e = new_list; e != NULL; e = e->next)
            e->part->status = STATUS_DELETED;
    // The records belong to list_part, so only the elements are freed.
    part_free_list_only(new_list);
}

// Builds one partition from command items and inserts it with the first status that gives a sound
// table. Returns the list, unchanged if the items do not describe a usable partition or the
// insertion reports an error.
list_part_t *add_partition_i386_cli(const disk_t *disk, list_part_t *list_part, char **current_cmd)
{
    const uint32_t ss = disk_sector_size(disk);
    const unsigned int heads = disk->geom.heads_per_cylinder > 0 ? disk->geom.heads_per_cylinder : 1;
    const unsigned int sectors = disk->geom.sectors_per_head > 0 ? disk->geom.sectors_per_head : 1;
    // Offset of the disk's last whole sector. The test keeps the subtraction from wrapping on a
    // disk smaller than one sector.
    const uint64_t last_sector = disk->disk_size >= ss ? disk->disk_size - ss : 0;
    const uint32_t last_cylinder = offset2cylinder(disk, last_sector);
    // The start must be given; the end defaults to the disk's last cylinder, head and sector.
    CHS_t start = {0, 0, 1};
    CHS_t end = {last_cylinder, heads - 1, sectors};
    partition_t *partition = partition_new(&arch_i386);
    // The present value serves as the default and receives the answer. The command pointer is
    // shared with the caller, so each item read moves it on.
    auto ask = [current_cmd](unsigned int &value, const unsigned int min, const unsigned int max,
                             const char *prompt) {
        value = (unsigned int)ask_number_cli(current_cmd, value, min, max, "%s", prompt);
    };
    // Items may come in any order and may be repeated; the first unknown one ends the loop. The
    // lowest ending cylinder is the starting one known at that moment, so giving C before c leaves
    // it at 0.
    for (;;) {
        if (cli_item(current_cmd, 'c'))
            ask(start.cylinder, 0, last_cylinder, "Enter the starting cylinder ");
        else if (cli_item(current_cmd, 'h'))
            ask(start.head, 0, heads - 1, "Enter the starting head ");
        else if (cli_item(current_cmd, 's'))
            ask(start.sector, 1, sectors, "Enter the starting sector ");
        else if (cli_item(current_cmd, 'C'))
            ask(end.cylinder, start.cylinder, last_cylinder, "Enter the ending cylinder ");
        else if (cli_item(current_cmd, 'H'))
            ask(end.head, 0, heads - 1, "Enter the ending head ");
        else if (cli_item(current_cmd, 'S'))
            ask(end.sector, 1, sectors, "Enter the ending sector ");
        else if (cli_item(current_cmd, 'T'))
            change_part_type_cli(disk, partition, current_cmd);
        else
            break;
    }
    // A partition never runs past the disk's last sector (its last cylinder may be partial).
    uint64_t end_offset = CHS2offset(disk, &end);
    if (end_offset > last_sector)
        end_offset = last_sector;
    partition->part_offset = CHS2offset(disk, &start);
    // Offset 0 is the MBR and also the default start, so a command without a start is dropped
    // here, as is one without a type or with an end not behind the start.
    if (partition->part_type_i386 == P_NO_OS || partition->part_offset == 0 ||
        end_offset <= partition->part_offset) {
        free(partition);
        return list_part;
    }
    // end_offset is where the last sector begins, so one sector is added. Start 1048576 and end
    // 2096640 with 512-byte sectors give a size of 1048576.
    partition->part_size = end_offset + ss - partition->part_offset;
    int insert_error = 0;
    list_part = insert_new_partition(list_part, partition, 0, &insert_error);
    if (insert_error > 0) {
        free(partition);
        return list_part;
    }
    // The first status with which the table stays sound: logical, bootable, primary.
    const status_type_t tries[] = {STATUS_LOG, STATUS_PRIM_BOOT, STATUS_PRIM};
    for (const status_type_t status : tries) {
        if (status == STATUS_LOG && !parti386_can_be_ext(disk, partition))
            continue;
        // The record is already in the list, so changing its status here changes what the
        // structure test sees.
        partition->status = status;
        if (test_structure_i386(list_part) == 0)
            return list_part;
    }
    // No status fits beside the existing partitions, so the new one stays in the list but is
    // marked deleted.
    partition->status = STATUS_DELETED;
    return list_part;
}

// Treats the sector as the EBR at the partition's offset and replaces the record with the logical
// partition it describes. Returns 0 on success; otherwise returns 1 with the record untouched.
int recover_i386_logical(disk_t *disk, const unsigned char *sector, partition_t *partition)
{
    if (partition->arch != &arch_i386 || partition->part_offset == 0)
        return 1;
    const struct partition_dos *entry = entry_at(sector, 0);
    // The data entry normally comes first. If slot 0 holds the link, slot 1 is tried instead.
    if (is_extended(entry->sys_ind))
        entry = entry_at(sector, 1);
    switch (entry->sys_ind) {
    case P_12FAT: case P_16FAT: case P_16FATBD: case P_NTFS: case P_32FAT: case P_32FAT_LBA:
    case P_16FATBD_LBA:
        // The offset is passed by value, so it survives the reset inside the call and serves as
        // the base. With the EBR at sector 6144 and a start4 of 63, the partition moves to sector
        // 6207. It is entered as deleted until a status is chosen for it.
        i386_entry2partition(disk, partition->part_offset, partition, entry, STATUS_DELETED, 255, 0, 0);
        return 0;
    default:
        return 1;
    }
}

// Members are filled by position, so the order must match arch_fnct_t. The address of this object
// also identifies the handler: partitions are compared with it to tell whether they belong here.
const arch_fnct_t arch_i386 = {
    "Intel",
    "partition_i386",
    "*=Primary bootable  P=Primary  L=Logical  E=Extended  D=Deleted",
    read_part_i386,
    write_part_i386,
    init_part_order_i386,
    get_geometry_from_i386mbr,
    check_part_i386,
    write_MBR_code_i386,
    set_prev_status_i386,
    set_next_status_i386,
    test_structure_i386,
    get_part_type_i386,
    set_part_type_i386,
    init_structure_i386,
    erase_list_part_i386,
    get_partition_typename_i386,
    is_part_known_i386,
};
