// fat_common.h - FAT boot sector and directory entry layouts, and the small helpers the
// FAT recogniser, the FAT directory reader and the carving recognisers share.
//
// Multi-byte fields are little-endian on disk; the records are packed so that they can be
// laid over a sector buffer at any address (this program runs on little-endian machines
// only, see the static_assert below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "on-disk FAT, NTFS and exFAT records are read as little-endian host fields");

// FAT boot sector (512 bytes).  Bytes 36 to 89 hold the FAT32 fields below; on FAT12/16
// they hold the boot signature (38), the volume label (43, 11 bytes) and the file-system
// type (54, 8 bytes), read through fat_boot_sector_bytes().
struct __attribute__((packed)) fat_boot_sector {
    uint8_t ignored[3];          // 0: jump instruction
    uint8_t system_id[8];        // 3
    uint8_t sector_size[2];      // 11: bytes per sector (fat_sector_size)
    uint8_t sectors_per_cluster; // 13
    uint16_t reserved;           // 14: sectors before the first FAT
    uint8_t fats;                // 16
    uint8_t dir_entries[2];      // 17: root directory entries (get_dir_entries)
    uint8_t sectors[2];          // 19: total sectors below 65536 (fat_sectors)
    uint8_t media;               // 21
    uint16_t fat_length;         // 22: sectors per FAT (FAT12/16)
    uint16_t secs_track;         // 24
    uint16_t heads;              // 26
    uint32_t hidden;             // 28
    uint32_t total_sect;         // 32
    // FAT32
    uint32_t fat32_length;       // 36
    uint16_t flags;              // 40
    uint8_t version[2];          // 42
    uint32_t root_cluster;       // 44
    uint16_t info_sector;        // 48
    uint16_t backup_boot;        // 50
    uint8_t BPB_Reserved[12];    // 52
    uint8_t BS_DrvNum;           // 64
    uint8_t BS_Reserved1;        // 65
    uint8_t BS_BootSig;          // 66
    uint8_t BS_VolID[4];         // 67
    uint8_t BS_VolLab[11];       // 71
    uint8_t BS_FilSysType[8];    // 82
    uint8_t nothing[420];        // 90: boot code
    uint16_t marker;             // 510: 0xAA55
};
static_assert(sizeof(struct fat_boot_sector) == 512);
static_assert(offsetof(struct fat_boot_sector, root_cluster) == 44 &&
              offsetof(struct fat_boot_sector, BS_VolLab) == 71 &&
              offsetof(struct fat_boot_sector, marker) == 510);

// Offsets of the FAT12/16 extended fields.
#define FAT1x_BOOT_SIG 38
#define FAT1x_VOLUME_LABEL 43
#define FAT1x_FS_TYPE 54

// The FAT32 information sector fields, in the sector that follows the boot sector.
#define FAT32_FSINFO_FREE_COUNT 488
#define FAT32_FSINFO_NEXT_FREE 492

// FAT directory entry (32 bytes).
struct __attribute__((packed)) msdos_dir_entry {
    uint8_t name[8];   // 0; 0xE5 deleted, 0 end of the directory
    uint8_t ext[3];    // 8
    uint8_t attr;      // 11
    uint8_t lcase;     // 12
    uint8_t ctime_ms;  // 13
    uint16_t ctime;    // 14
    uint16_t cdate;    // 16
    uint16_t adate;    // 18
    uint16_t starthi;  // 20: high 16 bits of the first cluster
    uint16_t time;     // 22
    uint16_t date;     // 24
    uint16_t start;    // 26: low 16 bits of the first cluster
    uint32_t size;     // 28
};
static_assert(sizeof(struct msdos_dir_entry) == 32);

#define ATTR_VOLUME 0x08
#define ATTR_DIR 0x10
#define ATTR_EXT 0x0F // long-name entry
#define DELETED_FLAG 0xE5

static inline const unsigned char *fat_boot_sector_bytes(const struct fat_boot_sector *fh)
{
    return reinterpret_cast<const unsigned char *>(fh);
}

// Bytes per sector (16 bits at 11).
unsigned int fat_sector_size(const struct fat_boot_sector *fat_header);
// Root directory entries (16 bits at 17).
unsigned int get_dir_entries(const struct fat_boot_sector *fat_header);
// Total sectors when below 65536 (16 bits at 19).
unsigned int fat_sectors(const struct fat_boot_sector *fat_header);
// First cluster of an entry: starthi << 16 | start.
unsigned int fat_get_cluster_from_entry(const struct msdos_dir_entry *entry);
// 1 when buffer (at least 64 bytes) starts with the "." and ".." entries of a subdirectory.
int is_fat_directory(const unsigned char *buffer);
