// file_fat.cpp - whole FAT12/16/32 volumes: a boot sector with the 55 AA marker, kept for
// the size its total sectors give.
#include "formats/file_fat.h"

#include "carve/file_list.h"
#include "formats/file_accept.h"
#include "formats/file_bytes.h"
#include "fs/fat_common.h"

// The 55 AA marker is common to many boot sectors, so the header check rests on the geometry:
// cheap byte tests first, then a cluster count that selects FAT12, FAT16 or FAT32 and the rules
// for each. The FAT must be long enough for those clusters before the total sectors are taken as
// the volume's size.
static const unsigned char fat_marker[2] = {0x55, 0xAA};

void register_header_check_fat(file_stat_t *file_stat) {
    register_header_check(510, fat_marker, sizeof(fat_marker), header_check_fat, file_stat);
}

int header_check_fat(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int,
                     const file_recovery_t *file_recovery, file_recovery_t *file_recovery_new) {
    if (buffer_size < sizeof(struct fat_boot_sector))
        return 0;
    if (buffer[0] != 0xEB && buffer[0] != 0xE9)
        return 0;
    const struct fat_boot_sector *fh = reinterpret_cast<const struct fat_boot_sector *>(buffer);
    const unsigned int fats = buffer[16];
    if (fats != 1 && fats != 2)
        return 0;
    // A short jump (EB) takes two bytes and a NOP must fill the third; after E9 that byte is part
    // of the jump offset, so it is left untested.
    if (buffer[0] == 0xEB && buffer[2] != 0x90)
        return 0;
    const uint64_t sector_size = fat_sector_size(fh);
    // Zero needs its own test: 0 % 512 is 0, and the divisions below would then divide by zero.
    if (sector_size == 0 || sector_size % 512 != 0)
        return 0;
    const unsigned int cluster = buffer[13];
    // A power of two has a single bit set, so the AND gives 0; zero would pass that too and is
    // refused first.
    if (cluster == 0 || (cluster & (cluster - 1)) != 0)
        return 0;
    const unsigned int media = buffer[21];
    if (media != 0xF0 && media < 0xF8)
        return 0;
    const uint64_t fat16_length = fb_le16(buffer, 22);
    const uint64_t fat_length = fat16_length != 0 ? fat16_length : fb_le32(buffer, 36);
    const uint64_t total16 = fat_sectors(fh);
    const uint64_t total = total16 != 0 ? total16 : fb_le32(buffer, 32);
    const uint64_t root_entries = get_dir_entries(fh);
    const uint64_t root_sectors = (root_entries * 32 + sector_size - 1) / sector_size;
    const uint64_t data_start = fb_le16(buffer, 14) + fats * fat_length + root_sectors;
    // Keeps the unsigned subtraction below from wrapping.
    if (total < data_start)
        return 0;
    const uint64_t clusters = (total - data_start) / cluster;
    uint64_t needed;
    if (clusters <= 4084) {
        if (root_entries == 0 || root_entries % 16 != 0 || fat16_length < 1 || fat16_length > 256)
            return 0;
        // Entries are 1.5 bytes, and clusters + 2 of them are rounded up to whole sectors. For
        // 2847 clusters of 512-byte sectors: (341 + 2847 + 1) * 3 / 2 = 4783, and 4783 / 512 gives
        // 9.
        needed = ((2 * sector_size / 3 + clusters + 1) * 3 / 2) / sector_size;
    } else if (clusters > 65524) {
        const uint64_t root_cluster = fb_le32(buffer, 44);
        // Clusters are numbered from 2, so the last valid one is clusters + 1.
        if (total16 != 0 || root_entries != 0 || root_cluster < 2 || root_cluster >= clusters + 2)
            return 0;
        needed = ((sector_size / 4 + clusters + 1) * 4) / sector_size;
    } else {
        if (fat16_length == 0 || root_entries == 0 || root_entries % 16 != 0)
            return 0;
        needed = ((sector_size / 2 + clusters + 1) * 2) / sector_size;
    }
    if (needed > fat_length)
        return 0;
    // A boot sector of the size of the FAT volume in progress, inside it, is that volume's
    // own copy (FAT32 keeps one a few sectors after the first): the volume goes on.
    if (file_in_progress_covers(file_recovery, &file_hint_fat) &&
        file_recovery->calculated_file_size == total * sector_size)
        return 0;
    reset_file_recovery(file_recovery_new);
    file_recovery_new->extension = file_hint_fat.extension;
    file_recovery_new->calculated_file_size = total * sector_size;
    file_recovery_new->data_check = data_check_size;
    file_recovery_new->file_check = file_check_size;
    return 1;
}
