// fat_common.cpp - FAT boot sector and directory entry helpers.
#include "fs/fat_common.h"

#include <cstring>

// Decodes little-endian boot sector fields and the split cluster number of a directory entry, and
// recognises the start of a subdirectory, working only on buffers the caller has filled.
unsigned int fat_sector_size(const struct fat_boot_sector *fat_header)
{
    return fat_header->sector_size[0] | (fat_header->sector_size[1] << 8);
}

unsigned int get_dir_entries(const struct fat_boot_sector *fat_header)
{
    return fat_header->dir_entries[0] | (fat_header->dir_entries[1] << 8);
}

unsigned int fat_sectors(const struct fat_boot_sector *fat_header)
{
    return fat_header->sectors[0] | (fat_header->sectors[1] << 8);
}

unsigned int fat_get_cluster_from_entry(const struct msdos_dir_entry *entry)
{
    // The cast keeps the shift unsigned, as a promoted starthi of 0x8000 or more would overflow
    // int. For example, starthi 2 and start 0x10 give 0x20010.
    return ((unsigned int)entry->starthi << 16) | entry->start;
}

int is_fat_directory(const unsigned char *buffer)
{
    // The 11-byte names, then the attribute byte at 11 of each entry.
    if (memcmp(buffer, ".          ", 11) != 0 || memcmp(buffer + 32, "..         ", 11) != 0)
        return 0;
    const unsigned char attr1 = buffer[11];
    const unsigned char attr2 = buffer[32 + 11];
    if (attr1 == ATTR_EXT || attr2 == ATTR_EXT)
        return 0;
    return (attr1 & ATTR_DIR) != 0 && (attr2 & ATTR_DIR) != 0;
}
