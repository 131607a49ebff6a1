// exfat.h - exFAT boot sector recogniser and cluster helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common.h"

// exFAT boot sector (512 bytes, little-endian).
struct __attribute__((packed)) exfat_super_block {
    uint8_t jmp_boot[3];          // 0
    uint8_t oem_id[8];            // 3: "EXFAT   "
    uint8_t unused0;              // 11
    uint32_t unused1[13];         // 12
    uint64_t start_sector;        // 64
    uint64_t nr_sectors;          // 72
    uint32_t fat_blocknr;         // 80
    uint32_t fat_block_counts;    // 84
    uint32_t clus_blocknr;        // 88
    uint32_t total_clusters;      // 92
    uint32_t rootdir_clusnr;      // 96
    uint32_t serial_number;       // 100
    uint8_t xxxx01;               // 104
    uint8_t xxxx02;               // 105
    uint16_t state;               // 106
    uint8_t blocksize_bits;       // 108
    uint8_t block_per_clus_bits;  // 109
    uint8_t number_of_fats;       // 110
    uint8_t drive_select;         // 111
    uint8_t allocated_percent;    // 112
    uint8_t xxxx05[397];          // 113
    uint16_t signature;           // 510
};
static_assert(sizeof(struct exfat_super_block) == 512 &&
              offsetof(struct exfat_super_block, start_sector) == 64 &&
              offsetof(struct exfat_super_block, blocksize_bits) == 108);

// The boot region (boot sector and its companions) is 12 sectors long.
#define EXFAT_BOOT_REGION_SECTORS 12

// 0 when the word at 510 is 0xAA55 and oem_id is "EXFAT   ", 1 otherwise.
int test_exFAT(const struct exfat_super_block *exfat_header);
// 1 when the sector and cluster shifts are usable: sectors of 512 to 4096 bytes, clusters
// of at most 32 MiB.
int exfat_shifts_valid(const struct exfat_super_block *exfat_header);
void set_exFAT_info(partition_t *partition, const struct exfat_super_block *exfat_header);
// Reads 512 bytes at part_offset; 0 and refreshed info on a valid boot sector, else 1.
int check_exFAT(disk_t *disk, partition_t *partition);
// Describes the volume of an already read boot sector; recognises a backup copy by its
// position itself.  0 when recognised.
int recover_exFAT(const disk_t *disk, const struct exfat_super_block *exfat_header,
                  partition_t *partition);
// Byte offset of cluster from the volume start, in 64 bits; 0 for clusters below 2 or
// unusable shifts.
uint64_t exfat_cluster_to_offset(const struct exfat_super_block *exfat_header,
                                 const unsigned int cluster);
// Reads one cluster into buffer; the disk read's result, or -1 for a cluster below 2 or
// unusable shifts.
int exfat_read_cluster(disk_t *disk, const partition_t *partition,
                       const struct exfat_super_block *exfat_header, void *buffer,
                       const unsigned int cluster);
