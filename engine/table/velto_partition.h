// velto_partition.h - the partition record the service reads, with the Windows drive
// letter of the volume that shows the partition.
#pragma once

#include <cstdint>

#include "core/common.h"
#include "core/velto_incident.h"

#define VELTO_PARTITION_TYPE_UNKNOWN 0x0u
#define VELTO_PARTITION_TYPE_FAT12 0x1u
#define VELTO_PARTITION_TYPE_FAT16 0x2u
#define VELTO_PARTITION_TYPE_FAT32 0x4u
#define VELTO_PARTITION_TYPE_NTFS 0x100u
#define VELTO_PARTITION_TYPE_EXFAT 0x200u
#define VELTO_PARTITION_TYPE_HFS 0x400u
#define VELTO_PARTITION_TYPE_HFSP 0x800u

typedef struct velto_partition_struct {
    char partition_name[128]; // fsname
    uint64_t start_sector;    // part_offset / 512
    uint64_t sectors;         // part_size / 512
    uint32_t partition_type;  // VELTO_PARTITION_TYPE_*
    char description[1024];   // the partition line with a drive letter, else the disk's
    char drive_letter;        // 'C'..'Z', 0 when none
    uint64_t capacity;        // part_size
} velto_partition_t;

// One lettered volume of the machine.
typedef struct part_unique_info_struct {
    uint64_t offset; // bytes from the start of its disk
    uint64_t size;   // bytes
    char drive_letter;
    uint32_t device_num; // the n of the PhysicalDrive<n> holding it
} part_unique_info_t;

#define VELTO_MAX_LETTER_VOLUMES 24

// The lettered volumes C: to Z: that can be opened and queried, in letter order; returns
// how many were stored (at most count).
unsigned int get_all_partition_info(part_unique_info_t *part_infos, const unsigned int count);

// Fills velto_partition from the partition; incident (may be NULL) is only reset.
void translate_to_velto_partition(disk_t *disk, const partition_t *partition,
                                  velto_partition_t *velto_partition, velto_incident_t *incident);

velto_partition_t *new_velto_partition(void);
void reset_velto_partition(velto_partition_t *velto_partition);
void free_velto_partition(velto_partition_t *velto_partition);
