// fat.cpp - FAT12, FAT16 and FAT32 recogniser and FAT entry access.
#include "fs/fat.h"

#include <cstdlib>
#include <cstring>

#include "table/analyse.h"
#include "disk/hdaccess.h"
#include "core/intrf.h"
#include "core/log.h"
#include "disk/log_part.h"
#include "table/parti386.h"
#include "table/partgpt.h"

namespace {

// Decides from a boot sector whether a partition holds a FAT volume, describes the volume in the
// partition record, and reads or changes single entries of the allocation table. check_FAT reads
// the boot sector itself and recover_FAT is handed one; both must pass test_FAT before
// set_FAT_info, which relies on the ranges tested there. The test and the description derive their
// sector counts from the same layout function, so they agree on the cluster count and thus on the
// FAT kind. The table functions take the table's position in sectors from the partition start and
// leave the range of cluster numbers to the caller.
uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Works byte by byte, so p needs no alignment and the host's byte order does not matter. Each byte
// is widened to unsigned first, because 0x80 << 24 would not fit a signed int.
uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The layout values that the test and set_FAT_info derive from a boot sector, in sectors
// of the boot sector's own sector size.
struct fat_layout {
    unsigned int sector_size;
    // Sectors in one copy of the table, not in all copies together.
    uint64_t fat_size;
    uint64_t volume_size;
    uint64_t root_dir_sectors;
    // First sector of the data area, counted from the volume start; cluster 2 begins here.
    uint64_t first_data;
    // Number of data clusters. They are numbered from 2, so the last one is clusters + 1.
    uint32_t clusters;
};

// Floppy example: 2880 sectors of 512 bytes, 1 reserved, 2 tables of 9 sectors and 224 root
// entries. The root directory takes 224 * 32 / 512 = 14 sectors, the data starts at 1 + 18 + 14 =
// 33, and with one sector per cluster 2880 - 33 = 2847 clusters remain.
fat_layout fat_layout_of(const struct fat_boot_sector *fh)
{
    fat_layout l;
    l.sector_size = fat_sector_size(fh);
    // FAT32 leaves the 16-bit table length at 0 and uses the 32-bit field. The volume size below
    // follows the same pattern: the 16-bit count wins unless it is 0.
    l.fat_size = fh->fat_length != 0 ? fh->fat_length : fh->fat32_length;
    l.volume_size = fat_sectors(fh) != 0 ? fat_sectors(fh) : fh->total_sect;
    // A sector size of 0 never passes the test; keep the arithmetic defined anyway.
    const unsigned int ss = l.sector_size != 0 ? l.sector_size : 1;
    // Rounded up to whole sectors. With no fixed root directory, as on FAT32, the result is 0
    // because (0 + 511) / 512 is 0.
    l.root_dir_sectors = ((uint64_t)get_dir_entries(fh) * 32 + ss - 1) / ss;
    l.first_data = fh->reserved + (uint64_t)fh->fats * l.fat_size + l.root_dir_sectors;
    const unsigned int spc = fh->sectors_per_cluster != 0 ? fh->sectors_per_cluster : 1;
    l.clusters = (uint32_t)((l.volume_size - l.first_data) / spc);
    return l;
}

// The cluster count alone decides the kind, not the type string in the boot sector: 4084 clusters
// are FAT12, 4085 are FAT16, 65524 are still FAT16 and 65525 are FAT32.
upart_type_t fat_kind(const uint32_t clusters)
{
    if (clusters <= 4084)
        return UP_FAT12;
    if (clusters <= 65524)
        return UP_FAT16;
    return UP_FAT32;
}

// Cheap first test that prints nothing, so a sector without the signature, an x86 jump opcode
// (0xEB short, 0xE9 near) or one or two tables is turned down without filling the log.
int fat_prefilter(const struct fat_boot_sector *fh)
{
    return fh->marker == 0xAA55 && (fh->ignored[0] == 0xEB || fh->ignored[0] == 0xE9) &&
           (fh->fats == 1 || fh->fats == 2);
}

// Copies an 11-byte label into fsname without trailing blanks and drops it when it holds
// a character that a FAT label cannot.
void fat_set_label(partition_t *partition, const unsigned char *label)
{
    // The label must be in fsname before it can be checked. A refused label leaves fsname empty,
    // which set_FAT_info takes as a sign to try the boot sector's label instead.
    set_part_name_chomp(partition, (const char *)label, 11);
    if (check_VFAT_volume_name(partition->fsname, 11) != 0)
        partition->fsname[0] = '\0';
}

void fat_screen_and_error(const char *text)
{
    screen_buffer_add("%s", text);
    log_error("%s", text);
}

void fat_screen_and_warning(const char *text)
{
    screen_buffer_add("%s", text);
    log_warning("%s", text);
}

// info_sector is read only when upart_type is FAT32 and must then point to a whole FSInfo sector.
// The type is the caller's word; it is not derived from fh here.
void log_fat_boot_values(const struct fat_boot_sector *fh, const upart_type_t upart_type,
                         const unsigned char *info_sector)
{
    log_info("sector_size  %u\n", fat_sector_size(fh));
    log_info("cluster_size %u\n", fh->sectors_per_cluster);
    log_info("reserved     %u\n", fh->reserved);
    log_info("fats         %u\n", fh->fats);
    log_info("dir_entries  %u\n", get_dir_entries(fh));
    log_info("sectors      %u\n", fat_sectors(fh));
    log_info("media        %02X\n", fh->media);
    log_info("fat_length   %u\n", fh->fat_length);
    log_info("secs_track   %u\n", fh->secs_track);
    log_info("heads        %u\n", fh->heads);
    log_info("hidden       %u\n", fh->hidden);
    log_info("total_sect   %u\n", fh->total_sect);
    if (upart_type == UP_FAT32) {
        log_info("fat32_length %u\n", fh->fat32_length);
        log_info("flags        %04X\n", fh->flags);
        log_info("version      %u.%u\n", fh->version[0], fh->version[1]);
        log_info("root_cluster %u\n", fh->root_cluster);
        log_info("info_sector  %u\n", fh->info_sector);
        log_info("backup_boot  %u\n", fh->backup_boot);
        const uint32_t free_count = le32(info_sector + FAT32_FSINFO_FREE_COUNT);
        const uint32_t next_free = le32(info_sector + FAT32_FSINFO_NEXT_FREE);
        // FSInfo uses 0xFFFFFFFF for a value that is not known, so it is not printed as a number.
        if (free_count == 0xFFFFFFFF)
            log_info("free_count   uninitialised\n");
        else
            log_info("free_count   %lu\n", (unsigned long)free_count);
        if (next_free == 0xFFFFFFFF)
            log_info("next_free    uninitialised\n");
        else
            log_info("next_free    %lu\n", (unsigned long)next_free);
    }
}

// A one-sector window on a FAT32 table: the sector holding a cluster's entry is read only
// when it is not the one already in the buffer (the caller frees buffer).
struct fat32_window {
    disk_t *disk;
    uint64_t table; // byte offset of the table on the disk
    // Sector size in bytes, which is also the size of buffer.
    uint32_t ss;
    unsigned char *buffer;
    uint64_t loaded; // table sector in buffer, UINT64_MAX for none
};

void fat32_window_open(fat32_window *window, disk_t *disk, const partition_t *partition,
                       const unsigned int fat_offset)
{
    window->disk = disk;
    window->ss = disk_sector_size(disk);
    window->table = partition->part_offset + (uint64_t)fat_offset * window->ss;
    window->buffer = (unsigned char *)MALLOC(window->ss);
    // No table sector has this index, so the first lookup is sure to read.
    window->loaded = UINT64_MAX;
}

// The 28-bit entry of cluster into *entry: 0, or 1 when its sector cannot be read.
int fat32_window_entry(fat32_window *window, const uint64_t cluster, uint32_t *entry)
{
    // With 512-byte sectors there are 128 entries per sector: cluster 300 lies in table sector 2
    // at entry 44, byte 176. A caller that walks the clusters in rising order therefore reads each
    // table sector once.
    const unsigned int per_sector = window->ss / 4;
    const uint64_t sector = cluster / per_sector;
    if (sector != window->loaded) {
        disk_t *disk = window->disk;
        if (disk->pread(disk, window->buffer, window->ss, window->table + sector * window->ss) !=
            (int)window->ss)
            return 1;
        // Noted only after a complete read, so a failed read is not taken for a loaded sector.
        // Both users of the window give up at the first failure.
        window->loaded = sector;
    }
    *entry = le32(window->buffer + (cluster % per_sector) * 4) & 0x0FFFFFFF;
    return 0;
}

} // namespace

// Returns 0 when the name could be a label and 1 at the first character that rules it out. The
// scan ends at a NUL or after max_size characters, so an empty name passes.
int check_VFAT_volume_name(const char *name, const unsigned int max_size)
{
    for (unsigned int i = 0; i < max_size && name[i] != '\0'; i++) {
        const unsigned char c = (unsigned char)name[i];
        if ((c >= 0x01 && c <= 0x1F) || c >= 0x80)
            return 1;
        // strchr also finds the terminating NUL of its string; the loop condition has already kept
        // a zero c away from here.
        if (strchr("\"*/:<>?\\|", c) != NULL)
            return 1;
    }
    return 0;
}

// Compares the first two copies of the table, the second starting fat_size sectors after the
// first. The result is 1 for a difference as well as for a failed read, and the comparison stops
// at the first of either; the log tells them apart.
int comp_FAT(disk_t *disk, const partition_t *partition, const unsigned long int fat_size,
             const unsigned long int sect_res)
{
    const uint32_t ss = disk_sector_size(disk);
    // Limits the work on large volumes to 1000 sectors per copy, which is 62 chunks of 16 sectors
    // and a last one of 8.
    const unsigned long int to_compare = fat_size < 1000 ? fat_size : 1000;
    unsigned char *buffer1 = (unsigned char *)MALLOC((size_t)16 * ss);
    unsigned char *buffer2 = (unsigned char *)MALLOC((size_t)16 * ss);
    int result = 0;
    for (unsigned long int done = 0; done < to_compare;) {
        const unsigned long int chunk = (to_compare - done) < 16 ? (to_compare - done) : 16;
        const uint32_t bytes = (uint32_t)(chunk * ss);
        const uint64_t fat1 = partition->part_offset + (uint64_t)(sect_res + done) * ss;
        const uint64_t fat2 = partition->part_offset + (uint64_t)(sect_res + fat_size + done) * ss;
        if (disk->pread(disk, buffer1, bytes, fat1) != (int)bytes) {
            log_error("comp_FAT: can't read FAT1\n");
            result = 1;
            break;
        }
        if (disk->pread(disk, buffer2, bytes, fat2) != (int)bytes) {
            log_error("comp_FAT: can't read FAT2\n");
            result = 1;
            break;
        }
        if (memcmp(buffer1, buffer2, bytes) != 0) {
            log_error("FAT differs, FAT sectors=%lu-%lu/%lu\n", done, done + chunk, fat_size);
            result = 1;
            break;
        }
        done += chunk;
    }
    free(buffer1);
    free(buffer2);
    return result;
}

// Returns 0 when fh describes a FAT volume that fits the disk and the partition, else 1. Values
// that later arithmetic or reads depend on refuse the volume, while many merely unusual ones are
// only reported. Sector size, cluster size and media are tested for all kinds; root directory and
// table length rules follow once the cluster count has fixed the kind.
int test_FAT(disk_t *disk, const struct fat_boot_sector *fh, const partition_t *partition,
             const int verbose, const int dump_ind)
{
    if (!fat_prefilter(fh))
        return 1;
    const unsigned char *bytes = fat_boot_sector_bytes(fh);
    if (verbose > 1 || dump_ind != 0) {
        log_trace("test_FAT\n");
        log_partition(disk, partition);
        if (dump_ind != 0)
            dump_log(fh, 512);
    }
    // A short jump takes two bytes and is followed by a NOP, 0x90. A near jump uses all three
    // bytes, so its third byte is part of the distance and is not tested.
    if (fh->ignored[0] == 0xEB && fh->ignored[2] != 0x90) {
        fat_screen_and_error("check_FAT: Bad jump in FAT partition\n");
        return 1;
    }
    // Only powers of two up to 128 are valid. This also keeps 0 out before the cluster count is
    // worked out.
    switch (fh->sectors_per_cluster) {
    case 1: case 2: case 4: case 8: case 16: case 32: case 64: case 128:
        break;
    default:
        fat_screen_and_error("check_FAT: Bad number of sectors per cluster\n");
        return 1;
    }
    if (fh->fats == 1)
        fat_screen_and_warning("check_FAT: Unusual, only one FAT\n");
    // Sector numbers from the boot sector are turned into disk offsets with the disk's own sector
    // size further on, in comp_FAT for one, so both sizes have to agree.
    if (fat_sector_size(fh) != disk->sector_size) {
        screen_buffer_add("check_FAT: number of bytes per sector mismatches %u (FAT) != %u (HD)\n",
                          fat_sector_size(fh), disk->sector_size);
        log_error("check_FAT: number of bytes per sector mismatches %u (FAT) != %u (HD)\n",
                  fat_sector_size(fh), disk->sector_size);
        return 1;
    }
    const fat_layout l = fat_layout_of(fh);
    const uint64_t ss = l.sector_size;
    if (verbose > 1)
        log_info("number of cluster = %lu\n", (unsigned long)l.clusters);
    if (!(fh->media == 0xF0 || fh->media >= 0xF8)) {
        screen_buffer_add("check_FAT: Bad media descriptor (0x%02x!=0xf8)\n", fh->media);
        log_error("check_FAT: Bad media descriptor (0x%02x!=0xf8)\n", fh->media);
        return 1;
    }
    const upart_type_t kind = fat_kind(l.clusters);
    // Fewest sectors one table needs for all clusters plus the two reserved entries 0 and 1;
    // compared with the real table length near the end.
    uint64_t fat_expected = 0;
    CHS_t start;
    offset2CHS(disk, partition->part_offset, &start);
    if (kind == UP_FAT12) {
        if (verbose > 0)
            log_info("FAT12 at %u/%u/%u\n", start.cylinder, start.head, start.sector);
        if (fat_sectors(fh) == 0)
            fat_screen_and_error("check_FAT: Incorrect size of partition\n");
        if (fh->reserved != 1) {
            screen_buffer_add("check_FAT: Unusual number of reserved sectors %u (FAT), should be 1.\n", fh->reserved);
            log_warning("check_FAT: Unusual number of reserved sectors %u (FAT), should be 1.\n", fh->reserved);
        }
        // A directory entry has 32 bytes, so 16 of them fill 512 bytes; a count that is no
        // multiple of 16 would leave such a block partly used.
        if (get_dir_entries(fh) == 0 || get_dir_entries(fh) % 16 != 0) {
            fat_screen_and_error("check_FAT: Bad number of entries in root dir\n");
            return 1;
        }
        if (fh->fat_length == 0 || fh->fat_length > 256) {
            fat_screen_and_error("check_FAT: Incorrect number of sectors per FAT\n");
            return 1;
        }
        // An entry takes one and a half bytes, and 2 * ss / 3 entries are added to round up. For
        // 2847 clusters and 512-byte sectors: (2848 + 341) * 3 / 2 = 4783 bytes, and 4783 / 512
        // gives 9 sectors.
        fat_expected = (((uint64_t)l.clusters + 1 + (2 * ss) / 3) * 3 / 2) / ss;
        // Only a warning, as the kind has already been settled by the cluster count.
        if (memcmp(bytes + FAT1x_FS_TYPE, "FAT12   ", 8) != 0)
            fat_screen_and_warning("Should be marked as FAT12\n");
        if (fh->media != 0xF0) {
            screen_buffer_add("check_FAT: Unusual media descriptor (0x%02x!=0xf0)\n", fh->media);
            log_warning("check_FAT: Unusual media descriptor (0x%02x!=0xf0)\n", fh->media);
        }
    } else if (kind == UP_FAT16) {
        if (verbose > 0)
            log_info("FAT16 at %u/%u/%u\n", start.cylinder, start.head, start.sector);
        if (fh->reserved != 1) {
            screen_buffer_add("check_FAT: Unusual number of reserved sectors %u (FAT), should be 1.\n", fh->reserved);
            log_warning("check_FAT: Unusual number of reserved sectors %u (FAT), should be 1.\n", fh->reserved);
        }
        // A zero would mean that the layout above took the 32-bit length, a field that exists on
        // FAT32 only.
        if (fh->fat_length == 0) {
            fat_screen_and_error("check_FAT: Incorrect number of sectors per FAT\n");
            return 1;
        }
        if (get_dir_entries(fh) == 0 || get_dir_entries(fh) % 16 != 0) {
            fat_screen_and_error("check_FAT: Bad number of entries in root dir\n");
            return 1;
        }
        // Two bytes per entry, rounded up by adding a sector's worth of entries. For 15960
        // clusters and 512-byte sectors: (15961 + 256) * 2 / 512 gives 63 sectors.
        fat_expected = (((uint64_t)l.clusters + 1 + ss / 2) * 2) / ss;
        if (memcmp(bytes + FAT1x_FS_TYPE, "FAT16   ", 8) != 0)
            fat_screen_and_warning("Should be marked as FAT16\n");
        if (fh->media != 0xF8) {
            screen_buffer_add("check_FAT: Unusual media descriptor (0x%02x!=0xf8)\n", fh->media);
            log_warning("check_FAT: Unusual media descriptor (0x%02x!=0xf8)\n", fh->media);
        }
    } else {
        if (verbose > 0)
            log_info("FAT32 at %u/%u/%u\n", start.cylinder, start.head, start.sector);
        // FAT32 keeps its size in the 32-bit field and its root directory in an ordinary cluster
        // chain, so both this count and the number of root entries must be 0.
        if (fat_sectors(fh) != 0) {
            fat_screen_and_error("check_FAT: Incorrect size of partition\n");
            return 1;
        }
        if (get_dir_entries(fh) != 0) {
            fat_screen_and_error("check_FAT: Bad number of entries in root dir\n");
            return 1;
        }
        if (fh->version[0] != 0 || fh->version[1] != 0)
            fat_screen_and_error("check_FAT: Bad FAT32 version, should be 0.0\n");
        // With 70000 clusters the valid numbers run from 2 to 70001. The lower bound matters to
        // the code that subtracts 2 to find the root directory on the disk.
        if (fh->root_cluster < 2 || (uint64_t)fh->root_cluster >= (uint64_t)l.clusters + 2) {
            fat_screen_and_error("Bad root_cluster\n");
            return 1;
        }
        // Four bytes per entry. For 70000 clusters and 512-byte sectors: (70001 + 128) * 4 / 512
        // gives 547 sectors.
        fat_expected = (((uint64_t)l.clusters + 1 + ss / 4) * 4) / ss;
        if (memcmp(fh->BS_FilSysType, "FAT32   ", 8) != 0)
            fat_screen_and_warning("Should be marked as FAT32\n");
        if (fh->media != 0xF8) {
            screen_buffer_add("check_FAT: Unusual media descriptor (0x%02x!=0xf8)\n", fh->media);
            log_warning("check_FAT: Unusual media descriptor (0x%02x!=0xf8)\n", fh->media);
        }
        if (fh->BS_DrvNum != 0 && (fh->BS_DrvNum < 0x80 || fh->BS_DrvNum > 0x87)) {
            screen_buffer_add("Warning: Unusual drive number (0x%02x!=0x80)\n", fh->BS_DrvNum);
            log_warning("Warning: Unusual drive number (0x%02x!=0x80)\n", fh->BS_DrvNum);
        }
    }
    // A part_size of 0 stands for a size not known yet. A volume larger than its partition is
    // refused; a smaller one is merely noted, since the rest of the partition can be unused.
    if (partition->part_size != 0) {
        const uint64_t part_sectors = partition->part_size / ss;
        if (part_sectors < l.volume_size) {
            screen_buffer_add("Error: size boot_sector %lu > partition %lu\n",
                              (unsigned long)l.volume_size, (unsigned long)part_sectors);
            log_error("test_FAT size boot_sector %lu > partition %lu\n",
                      (unsigned long)l.volume_size, (unsigned long)part_sectors);
            return 1;
        }
        if (verbose > 0 && part_sectors != l.volume_size)
            log_info("Info: size boot_sector %lu, partition %lu\n", (unsigned long)l.volume_size,
                     (unsigned long)part_sectors);
    }
    if (verbose > 0) {
        // With a single table this is the start of that table, so that fat2 + fat_size is the end
        // of the last table in both cases, where the fixed root directory of FAT12 and FAT16
        // begins.
        const uint64_t fat2 = fh->fats == 2 ? fh->reserved + l.fat_size : fh->reserved;
        log_info("FAT1 : %lu-%lu\n", (unsigned long)fh->reserved,
                 (unsigned long)(fh->reserved + l.fat_size - 1));
        log_info("FAT2 : %lu-%lu\n", (unsigned long)fat2, (unsigned long)(fat2 + l.fat_size - 1));
        if (kind == UP_FAT32) {
            log_info("start_rootdir : %lu",
                     (unsigned long)(l.first_data + (uint64_t)(fh->root_cluster - 2) * fh->sectors_per_cluster));
            log_info(" root cluster : %u", fh->root_cluster);
        } else {
            log_info("start_rootdir : %lu", (unsigned long)(fat2 + l.fat_size));
        }
        log_info("\nData : %lu-%lu\n", (unsigned long)l.first_data,
                 (unsigned long)(l.first_data + (uint64_t)l.clusters * fh->sectors_per_cluster - 1));
        log_info("sectors : %lu\n", (unsigned long)l.volume_size);
        log_info("cluster_size : %u\n", fh->sectors_per_cluster);
        log_info("no_of_cluster : %lu (2 - %lu)\n", (unsigned long)l.clusters,
                 (unsigned long)l.clusters + 1);
        log_info("fat_length %lu calculated %lu\n", (unsigned long)l.fat_size,
                 (unsigned long)fat_expected);
    }
    // Tested after the report above, so the log shows both lengths for a refused volume. A table
    // longer than needed is accepted.
    if (l.fat_size < fat_expected) {
        screen_buffer_add("check_FAT: Incorrect number of sectors per FAT\n");
        return 1;
    }
    // The result is dropped on purpose of the flow here: differing copies are logged by comp_FAT
    // but do not refuse the volume.
    if (fh->fats == 2)
        comp_FAT(disk, partition, (unsigned long)l.fat_size, fh->reserved);
    // The geometry fields play no part in the layout, so a mismatch here or below only warns.
    if (fh->heads != disk->geom.heads_per_cylinder) {
        screen_buffer_add("Warning: number of heads/cylinder mismatches %u (FAT) != %u (HD)\n",
                          fh->heads, disk->geom.heads_per_cylinder);
        log_warning("heads/cylinder %u (FAT) != %u (HD)\n", fh->heads, disk->geom.heads_per_cylinder);
    }
    if (fh->secs_track != disk->geom.sectors_per_head) {
        screen_buffer_add("Warning: number of sectors per track mismatches %u (FAT) != %u (HD)\n",
                          fh->secs_track, disk->geom.sectors_per_head);
        log_warning("sect/track %u (FAT) != %u (HD)\n", fh->secs_track, disk->geom.sectors_per_head);
    }
    return 0;
}

// fh must have passed test_FAT: the FAT32 branch subtracts 2 from root_cluster and sizes a buffer
// by sectors_per_cluster. partition's part_offset has to be the real volume start, as the root
// directory is read relative to it.
void set_FAT_info(disk_t *disk, const struct fat_boot_sector *fh, partition_t *partition)
{
    const unsigned char *bytes = fat_boot_sector_bytes(fh);
    partition->fsname[0] = '\0';
    partition->blocksize = fat_sector_size(fh) * fh->sectors_per_cluster;
    const fat_layout l = fat_layout_of(fh);
    const upart_type_t kind = fat_kind(l.clusters);
    if (kind != UP_FAT32) {
        partition->upart_type = kind;
        snprintf(partition->info, sizeof(partition->info), "%s, blocksize=%u",
                 kind == UP_FAT12 ? "FAT12" : "FAT16", partition->blocksize);
        // The value 0x29 in this byte announces that the serial number, label and type fields are
        // present, so the label is read only then.
        if (bytes[FAT1x_BOOT_SIG] == 0x29)
            fat_set_label(partition, bytes + FAT1x_VOLUME_LABEL);
        return;
    }
    partition->upart_type = UP_FAT32;
    snprintf(partition->info, sizeof(partition->info),
             partition->sb_offset != 0 ? "FAT32 found using backup sector, blocksize=%u"
                                       : "FAT32, blocksize=%u",
             partition->blocksize);
    const uint32_t ss = disk_sector_size(disk);
    const uint32_t cluster_bytes = fh->sectors_per_cluster * ss;
    unsigned char *cluster = (unsigned char *)MALLOC(cluster_bytes);
    // The data area follows the reserved sectors and all table copies, and cluster 2 is its first
    // cluster. With 32 reserved sectors, 2 tables of 547 sectors and root cluster 2 the root
    // directory is at sector 32 + 1094 = 1126.
    const uint64_t root = partition->part_offset +
                          ((uint64_t)fh->reserved + (uint64_t)fh->fats * fh->fat32_length +
                           (uint64_t)(fh->root_cluster - 2) * fh->sectors_per_cluster) * ss;
    if (disk->pread(disk, cluster, cluster_bytes, root) != (int)cluster_bytes) {
        log_error("fat32_set_part_name() cannot read FAT32 root cluster.\n");
    } else {
        // A 512-byte sector holds 16 entries of 32 bytes. The limit below keeps the scan inside
        // the buffer when sectors are smaller than that.
        unsigned int entries = 16 * fh->sectors_per_cluster;
        if (entries > cluster_bytes / 32)
            entries = cluster_bytes / 32;
        for (unsigned int i = 0; i < entries; i++) {
            const unsigned char *entry = cluster + (size_t)i * 32;
            // A first byte of 0 marks the end of the directory; no entry in use follows.
            if (entry[0] == 0)
                break;
            const unsigned char attr = entry[11];
            // Long-name entries have the volume bit set as part of their attribute 0x0F, so they
            // must be ruled out before that bit says anything. The scan goes on after a hit, which
            // means a later label replaces an earlier one.
            if ((attr & 0x0F) != ATTR_EXT && (attr & ATTR_VOLUME) != 0 && entry[0] != DELETED_FLAG)
                fat_set_label(partition, entry);
        }
    }
    free(cluster);
    // Reached with an empty name when the root cluster was unreadable, had no label entry, or had
    // one that was dropped.
    if (partition->fsname[0] == '\0') {
        log_info("set_FAT_info: name from BS used\n");
        fat_set_label(partition, fh->BS_VolLab);
    }
}

// Returns 0 and fills in partition when it holds FAT. On 1 nothing has been written to partition,
// since test_FAT only reads it.
int check_FAT(disk_t *disk, partition_t *partition, const int verbose)
{
    const uint32_t ss = disk_sector_size(disk);
    // Room for three sectors of at least 512 bytes each, so the boot sector structure fits even if
    // sectors are smaller. The read covers 3 * ss bytes, and buffer + ss, the second sector,
    // serves as the FSInfo sector in the log.
    const uint32_t size = 3 * (ss < 512 ? 512 : ss);
    unsigned char *buffer = (unsigned char *)MALLOC(size);
    if (disk->pread(disk, buffer, 3 * ss, partition->part_offset) != (int)(3 * ss)) {
        fat_screen_and_error("check_FAT: can't read FAT boot sector\n");
        free(buffer);
        return 1;
    }
    const struct fat_boot_sector *fh = (const struct fat_boot_sector *)buffer;
    if (test_FAT(disk, fh, partition, verbose, 0) == 0) {
        set_FAT_info(disk, fh, partition);
        free(buffer);
        return 0;
    }
    if (verbose > 0) {
        log_error("\n\ntest_FAT()\n");
        log_partition(disk, partition);
        log_fat_boot_values(fh, partition->upart_type, buffer + ss);
    }
    free(buffer);
    return 1;
}

// Describes a volume from a boot sector in memory and returns 0 when it was recognised. backup
// says that the sector may be the spare copy; it has an effect for FAT32 only.
int recover_FAT(disk_t *disk, const struct fat_boot_sector *fh, partition_t *partition,
                const int verbose, const int dump_ind, const int backup)
{
    if (test_FAT(disk, fh, partition, verbose, dump_ind) != 0)
        return 1;
    const fat_layout l = fat_layout_of(fh);
    const upart_type_t kind = fat_kind(l.clusters);
    // A FAT32 backup boot sector is sector 6 of the volume: the volume starts 3072 bytes
    // before it.  Nothing can start before the disk.
    const int moved = (backup != 0 && kind == UP_FAT32);
    // Tested before the first write to partition, so a refusal leaves the record as it was.
    if (moved && partition->part_offset < 3072)
        return 1;
    partition->part_size = l.volume_size * l.sector_size;
    partition->sborg_offset = 0;
    partition->sb_offset = 0;
    partition->sb_size = 512;
    if (moved)
        partition->part_offset -= 3072; // the label is read from the volume's own root
    set_FAT_info(disk, fh, partition);
    CHS_t start;
    offset2CHS(disk, partition->part_offset, &start);
    // Takes the last byte inside the volume, hence the - 1; without it a volume ending right at a
    // cylinder boundary would count as reaching the next cylinder.
    const uint32_t last_cylinder =
        offset2cylinder(disk, partition->part_offset + partition->part_size - 1);
    switch (kind) {
    case UP_FAT12:
        if (verbose > 0 || dump_ind != 0)
            log_info("\nFAT12 at %u/%u/%u\n", start.cylinder, start.head, start.sector);
        partition->part_type_i386 = P_12FAT;
        break;
    case UP_FAT16:
        if (verbose > 0 || dump_ind != 0)
            log_info("\nFAT16 at %u/%u/%u\n", start.cylinder, start.head, start.sector);
        // A non-zero 16-bit sector count means fewer than 65536 sectors and selects the small
        // FAT16 type. Larger volumes get one of two types, depending on whether they end at or
        // below cylinder 1024.
        if (fat_sectors(fh) != 0)
            partition->part_type_i386 = P_16FAT;
        else if (last_cylinder <= 1024)
            partition->part_type_i386 = P_16FATBD;
        else
            partition->part_type_i386 = P_16FATBD_LBA;
        break;
    default:
        if (verbose > 0 || dump_ind != 0)
            log_info("\nFAT32 at %u/%u/%u\n", start.cylinder, start.head, start.sector);
        partition->part_type_mac = 0x0D;
        partition->part_type_i386 = last_cylinder <= 1024 ? P_32FAT : P_32FAT_LBA;
        // The boot sector that was used lies this many bytes after the corrected volume start.
        if (moved)
            partition->sb_offset = 3072;
        break;
    }
    partition->part_type_gpt = GPT_ENT_TYPE_MS_BASIC_DATA;
    // The basic data type set above is the default and is replaced here. The label is compared
    // first, so the root directory is searched only when the label is not EFI.
    if (strcmp(partition->fsname, "EFI") == 0 || fat_has_EFI_entry(disk, partition, verbose) != 0) {
        partition->part_type_gpt = GPT_ENT_TYPE_EFI;
        strcpy(partition->partname, "EFI System Partition");
    }
    return 0;
}

// Hook that looks up a name in the root directory and returns non-zero when it is there. While it
// is null, fat_has_EFI_entry answers 0 and the label alone decides in recover_FAT.
int (*fat_root_has_entry)(disk_t *disk, const partition_t *partition, const char *name,
                          const int verbose) = nullptr;

int fat_has_EFI_entry(disk_t *disk, const partition_t *partition, const int verbose)
{
    // The root directory is listed by the FAT directory reader, which installs the hook.
    return fat_root_has_entry != nullptr ? fat_root_has_entry(disk, partition, "EFI", verbose) : 0;
}

// Where the table entry of a cluster lies: the sector index inside the FAT, the byte
// position inside what is read there, and how many bytes to read (two sectors for FAT12,
// whose entries can straddle a sector boundary).  False for a kind that is not FAT.
static bool fat_entry_place(const uint32_t ss, const upart_type_t upart_type,
                            const unsigned int cluster, uint64_t &index, uint32_t &pos,
                            uint32_t &count)
{
    switch (upart_type) {
    case UP_FAT12: {
        // Each entry takes 1.5 bytes. With 512-byte sectors cluster 341 starts at byte 341 + 170 =
        // 511, the last one of sector 0, and ends in sector 1, which is why two sectors are read.
        const uint64_t byte = (uint64_t)cluster + cluster / 2;
        index = byte / ss;
        pos = (uint32_t)(byte % ss);
        count = 2 * ss;
        return true;
    }
    case UP_FAT16:
        // Two bytes per entry: with 512-byte sectors cluster 1000 is in sector 1000 / 256 = 3 at
        // byte 232 * 2 = 464.
        index = cluster / (ss / 2);
        pos = (cluster % (ss / 2)) * 2;
        count = ss;
        return true;
    case UP_FAT32:
        // Four bytes per entry: with 512-byte sectors cluster 1000 is in sector 1000 / 128 = 7 at
        // byte 104 * 4 = 416.
        index = cluster / (ss / 4);
        pos = (cluster % (ss / 4)) * 4;
        count = ss;
        return true;
    // index, pos and count stay unset here, so a caller must not use them after false.
    default:
        return false;
    }
}

// Returns the table entry of cluster as stored, end-of-chain and bad-cluster marks included;
// telling those apart is up to the caller. An unknown kind or a failed read gives 0, the same
// value as a free cluster. offset is the first sector of the table, counted from the partition
// start.
unsigned int get_next_cluster(disk_t *disk, const partition_t *partition,
                              const upart_type_t upart_type, const int offset,
                              const unsigned int cluster)
{
    const uint32_t ss = disk_sector_size(disk);
    const uint32_t alloc = 2 * (ss < 512 ? 512 : ss);
    uint64_t index;
    uint32_t count;
    uint32_t pos;
    if (!fat_entry_place(ss, upart_type, cluster, index, pos, count)) {
        log_critical("fat.c get_next_cluster unknown fat type\n");
        return 0;
    }
    // Asked once per cluster of every walk: the usual sector sizes read into the stack.
    unsigned char local[2 * 4096];
    // The local array is enough for two sectors of up to 4096 bytes. Larger sectors take a heap
    // buffer, which alone is freed at the end.
    unsigned char *buffer = alloc <= sizeof(local) ? local : (unsigned char *)MALLOC(alloc);
    const uint64_t where = partition->part_offset + ((uint64_t)(int64_t)offset + index) * ss;
    unsigned int res = 0;
    if (disk->pread(disk, buffer, count, where) != (int)count) {
        log_error("get_next_cluster read error\n");
    } else if (upart_type == UP_FAT12) {
        // Two entries share three bytes: the even cluster has the low 12 bits of its word, the odd
        // one the high 12. If bytes 3 to 5 of the table are 03 40 00, cluster 2 reads 0x4003 and
        // yields 0x003, and cluster 3 reads 0x0040 and yields 0x004.
        const unsigned int word = le16(buffer + pos);
        res = (cluster & 1) != 0 ? word >> 4 : word & 0x0FFF;
    } else if (upart_type == UP_FAT16) {
        res = le16(buffer + pos);
    } else {
        // FAT32 entries use 28 bits; the upper four are reserved and must not show up in a cluster
        // number.
        res = le32(buffer + pos) & 0x0FFFFFFF;
    }
    if (buffer != local)
        free(buffer);
    return res;
}

// Reads the sectors around the entry, changes the entry and writes them back, so neighbouring
// entries survive. Only the table at offset is changed; another copy needs a call of its own.
// Returns 0 when written, and 1 for an unknown kind or a failed read or write.
int set_next_cluster(disk_t *disk, const partition_t *partition, const upart_type_t upart_type,
                     const int offset, const unsigned int cluster, const unsigned int next_cluster)
{
    const uint32_t ss = disk_sector_size(disk);
    const uint32_t alloc = 2 * (ss < 512 ? 512 : ss);
    uint64_t index;
    uint32_t count;
    uint32_t pos;
    if (!fat_entry_place(ss, upart_type, cluster, index, pos, count)) {
        log_critical("fat.c set_next_cluster unknown fat type\n");
        return 1;
    }
    unsigned char *buffer = (unsigned char *)MALLOC(alloc);
    const uint64_t where = partition->part_offset + ((uint64_t)(int64_t)offset + index) * ss;
    if (disk->pread(disk, buffer, count, where) != (int)count) {
        log_error("set_next_cluster read error\n");
        free(buffer);
        return 1;
    }
    if (upart_type == UP_FAT12) {
        unsigned int word = le16(buffer + pos);
        // The word also contains four bits of the neighbouring entry, which must be kept. Setting
        // odd cluster 3 to 0xFFF in the word 0x0040 gives 0xFFF0; for an even cluster the top four
        // bits are kept instead.
        if ((cluster & 1) != 0)
            word = ((next_cluster << 4) & 0xFFF0) | (word & 0x000F);
        else
            word = (next_cluster & 0x0FFF) | (word & 0xF000);
        buffer[pos] = (unsigned char)word;
        buffer[pos + 1] = (unsigned char)(word >> 8);
    } else if (upart_type == UP_FAT16) {
        buffer[pos] = (unsigned char)next_cluster;
        buffer[pos + 1] = (unsigned char)(next_cluster >> 8);
    } else {
        for (int i = 0; i < 4; i++)
            buffer[pos + i] = (unsigned char)(next_cluster >> (8 * i));
    }
    // Writes back just as many bytes as were read, which for FAT12 is both sectors, so an entry
    // across the boundary is stored whole.
    if (disk->pwrite(disk, buffer, count, where) != (int)count) {
        log_error("Write error: set_next_cluster write error\n");
        free(buffer);
        return 1;
    }
    free(buffer);
    return 0;
}

// Goes by the type in the partition table alone and does not read the disk. The type field has a
// meaning only under its own scheme, so arch is compared first.
int is_part_fat12(const partition_t *partition)
{
    if (partition->arch != &arch_i386)
        return 0;
    switch (partition->part_type_i386) {
    case P_12FAT:
    case P_12FATH:
        return 1;
    default:
        return 0;
    }
}

int is_part_fat16(const partition_t *partition)
{
    if (partition->arch != &arch_i386)
        return 0;
    switch (partition->part_type_i386) {
    case P_16FAT:
    case P_16FATBD:
    case P_16FATBD_LBA:
    case P_16FATH:
    case P_16FATBDH:
    case P_16FATBD_LBAH:
        return 1;
    default:
        return 0;
    }
}

// Besides the i386 types this accepts the Mac type 0x0D, the one that recover_FAT gives to FAT32
// volumes.
int is_part_fat32(const partition_t *partition)
{
    if (partition->arch == &arch_i386) {
        switch (partition->part_type_i386) {
        case P_32FAT:
        case P_32FAT_LBA:
        case P_32FATH:
        case P_32FAT_LBAH:
            return 1;
        default:
            return 0;
        }
    }
    return partition->arch != NULL && partition->arch == &arch_mac &&
           partition->part_type_mac == 0x0D;
}

int is_part_fat(const partition_t *partition)
{
    return is_part_fat12(partition) || is_part_fat16(partition) || is_part_fat32(partition);
}

// What was detected on the disk counts first; the type in the partition table is asked only if
// that is not a FAT kind. So a partition can count as FAT before its boot sector has been
// examined.
int is_fat(const partition_t *partition)
{
    if (partition->upart_type == UP_FAT12 || partition->upart_type == UP_FAT16 ||
        partition->upart_type == UP_FAT32)
        return 1;
    return is_part_fat(partition);
}

// Recognised by the boot signature and a type string of FAT followed by five blanks, which differs
// from the FAT12, FAT16 and FAT32 strings. Only upart_type is written, and only on success.
int check_OS2MB(disk_t *disk, partition_t *partition, const int verbose)
{
    const uint32_t ss = disk_sector_size(disk);
    unsigned char *buffer = (unsigned char *)MALLOC(ss < 512 ? 512 : ss);
    if (disk->pread(disk, buffer, ss, partition->part_offset) != (int)ss) {
        fat_screen_and_error("check_OS2MB: Read error\n");
        free(buffer);
        return 1;
    }
    const struct fat_boot_sector *fh = (const struct fat_boot_sector *)buffer;
    if (fh->marker == 0xAA55 && memcmp(buffer + FAT1x_FS_TYPE, "FAT     ", 8) == 0) {
        partition->upart_type = UP_OS2MB;
        free(buffer);
        return 0;
    }
    if (verbose > 0) {
        log_info("\n\ntest_OS2MB()\n");
        log_partition(disk, partition);
    }
    free(buffer);
    return 1;
}

// Logs the position and, if asked, the sector, and returns 0 in every case. The signature is
// compared by recover_OS2MB before it calls this.
int test_OS2MB(const disk_t *disk, const struct fat_boot_sector *fh, const partition_t *partition,
               const int verbose, const int dump_ind)
{
    if (verbose > 0 || dump_ind != 0) {
        CHS_t start;
        offset2CHS(disk, partition->part_offset, &start);
        log_info("OS2MB at %u/%u/%u\n", start.cylinder, start.head, start.sector);
        if (dump_ind != 0)
            dump_log(fh, 512);
    }
    return 0;
}

int recover_OS2MB(const disk_t *disk, const struct fat_boot_sector *fh, partition_t *partition,
                  const int verbose, const int dump_ind)
{
    const unsigned char *bytes = fat_boot_sector_bytes(fh);
    if (!(fh->marker == 0xAA55 && memcmp(bytes + FAT1x_FS_TYPE, "FAT     ", 8) == 0))
        return 1;
    if (test_OS2MB(disk, fh, partition, verbose, dump_ind) != 0)
        return 1;
    partition->upart_type = UP_OS2MB;
    partition->fsname[0] = '\0';
    partition->info[0] = '\0';
    partition->part_type_i386 = P_OS2MB;
    // The size is not read from the sector but taken as one cylinder: 63 sectors * 255 heads * 512
    // bytes would be 8225280 bytes.
    partition->part_size = (uint64_t)disk->geom.sectors_per_head * disk->geom.heads_per_cylinder *
                           disk_sector_size(disk);
    return 0;
}

// Prints the fields of two boot sectors side by side for comparison and returns 1 without printing
// when upart_type is not a FAT kind. It judges nothing; the caller has to look for differences.
int log_fat2_info(const struct fat_boot_sector *fh1, const struct fat_boot_sector *fh2,
                  const upart_type_t upart_type, const unsigned int sector_size)
{
    switch (upart_type) {
    case UP_FAT12: log_info("\nFAT12\n"); break;
    case UP_FAT16: log_info("\nFAT16\n"); break;
    case UP_FAT32: log_info("\nFAT32\n"); break;
    default: return 1;
    }
    log_info("sector_size  %u %u\n", fat_sector_size(fh1), fat_sector_size(fh2));
    log_info("cluster_size %u %u\n", fh1->sectors_per_cluster, fh2->sectors_per_cluster);
    log_info("reserved     %u %u\n", fh1->reserved, fh2->reserved);
    log_info("fats         %u %u\n", fh1->fats, fh2->fats);
    log_info("dir_entries  %u %u\n", get_dir_entries(fh1), get_dir_entries(fh2));
    log_info("sectors      %u %u\n", fat_sectors(fh1), fat_sectors(fh2));
    log_info("media        %02X %02X\n", fh1->media, fh2->media);
    log_info("fat_length   %u %u\n", fh1->fat_length, fh2->fat_length);
    log_info("secs_track   %u %u\n", fh1->secs_track, fh2->secs_track);
    log_info("heads        %u %u\n", fh1->heads, fh2->heads);
    log_info("hidden       %u %u\n", fh1->hidden, fh2->hidden);
    log_info("total_sect   %u %u\n", fh1->total_sect, fh2->total_sect);
    if (upart_type == UP_FAT32) {
        const unsigned char *b1 = fat_boot_sector_bytes(fh1);
        const unsigned char *b2 = fat_boot_sector_bytes(fh2);
        log_info("fat32_length %u %u\n", fh1->fat32_length, fh2->fat32_length);
        log_info("flags        %04X %04X\n", fh1->flags, fh2->flags);
        log_info("version      %u.%u  %u.%u\n", fh1->version[0], fh1->version[1],
                 fh2->version[0], fh2->version[1]);
        log_info("root_cluster %u %u\n", fh1->root_cluster, fh2->root_cluster);
        log_info("info_sector  %u %u\n", fh1->info_sector, fh2->info_sector);
        log_info("backup_boot  %u %u\n", fh1->backup_boot, fh2->backup_boot);
        // For FAT32 both pointers must lead to at least two sectors in a row, because these values
        // come from the sector behind each boot sector.
        const unsigned int fc1 = fat32_get_free_count(b1, sector_size);
        const unsigned int fc2 = fat32_get_free_count(b2, sector_size);
        const unsigned int nf1 = fat32_get_next_free(b1, sector_size);
        const unsigned int nf2 = fat32_get_next_free(b2, sector_size);
        log_info("free_count   ");
        if (fc1 == 0xFFFFFFFF) log_info("uninitialised "); else log_info("%lu ", (unsigned long)fc1);
        if (fc2 == 0xFFFFFFFF) log_info("uninitialised"); else log_info("%lu", (unsigned long)fc2);
        log_info("\nnext_free    ");
        if (nf1 == 0xFFFFFFFF) log_info("uninitialised "); else log_info("%lu ", (unsigned long)nf1);
        if (nf2 == 0xFFFFFFFF) log_info("uninitialised\n"); else log_info("%lu\n", (unsigned long)nf2);
    }
    return 0;
}

// Expects the FSInfo sector directly after the boot sector in memory, whatever the info_sector
// field says. The result can be 0xFFFFFFFF, meaning not known.
unsigned int fat32_get_free_count(const unsigned char *boot_fat32, const unsigned int sector_size)
{
    return le32(boot_fat32 + sector_size + FAT32_FSINFO_FREE_COUNT);
}

unsigned int fat32_get_next_free(const unsigned char *boot_fat32, const unsigned int sector_size)
{
    return le32(boot_fat32 + sector_size + FAT32_FSINFO_NEXT_FREE);
}

// Counts the free clusters from the table itself rather than from FSInfo. Returns 1 on a read
// error and then sets both results to 0xFFFFFFFF, the mark for unknown, so that no partial count
// gets out.
int fat32_free_info(disk_t *disk, const partition_t *partition, const unsigned int fat_offset,
                    const unsigned int no_of_cluster, unsigned int *next_free,
                    unsigned int *free_count)
{
    fat32_window window;
    fat32_window_open(&window, disk, partition, fat_offset);
    *next_free = 0;
    *free_count = 0;
    // The last cluster is no_of_cluster + 1. Counting in 64 bits keeps that sum and the loop
    // variable from wrapping at the top of the 32-bit range.
    for (uint64_t cluster = 2; cluster <= (uint64_t)no_of_cluster + 1; cluster++) {
        uint32_t entry;
        if (fat32_window_entry(&window, cluster, &entry) != 0) {
            log_error("fat32_free_info read error\n");
            *next_free = 0xFFFFFFFF;
            *free_count = 0xFFFFFFFF;
            free(window.buffer);
            return 1;
        }
        if (entry == 0) {
            // Zero can serve as not found yet because cluster numbers start at 2. On a full volume
            // next_free stays 0.
            if (*next_free == 0)
                *next_free = (unsigned int)cluster;
            (*free_count)++;
        }
    }
    log_info("next_free %u, free_count %u\n", *next_free, *free_count);
    free(window.buffer);
    return 0;
}

// The table links forwards only, so the predecessor is found by scanning from cluster 2 for an
// entry that names cluster; the first match is returned. 0 means none was found or a read failed.
// cluster should be 2 or more, since 0 would match the first free entry.
unsigned int fat32_get_prev_cluster(disk_t *disk, const partition_t *partition,
                                    const unsigned int fat_offset, const unsigned int cluster,
                                    const unsigned int no_of_cluster)
{
    fat32_window window;
    fat32_window_open(&window, disk, partition, fat_offset);
    for (uint64_t prev = 2; prev <= (uint64_t)no_of_cluster + 1; prev++) {
        uint32_t entry;
        if (fat32_window_entry(&window, prev, &entry) != 0) {
            log_error("fat32_get_prev_cluster error\n");
            free(window.buffer);
            return 0;
        }
        if (entry == cluster) {
            free(window.buffer);
            return (unsigned int)prev;
        }
    }
    free(window.buffer);
    return 0;
}
