// fat.h - FAT12, FAT16 and FAT32 recogniser, EFI System partition detection, FAT entry
// access, the FAT predicates on partition records and the OS/2 boot manager recogniser.
#pragma once

#include "core/common.h"
#include "fs/fat_common.h"

// 0 when the boot sector is a valid FAT boot sector for the partition, 1 otherwise.
int test_FAT(disk_t *disk, const struct fat_boot_sector *fat_header,
             const partition_t *partition, const int verbose, const int dump_ind);
// Kind, block size, description and label (FAT32 reads its root directory).
void set_FAT_info(disk_t *disk, const struct fat_boot_sector *fat_header,
                  partition_t *partition);
// Reads the boot sector at part_offset; 0 and refreshed info when it is FAT, else 1.
int check_FAT(disk_t *disk, partition_t *partition, const int verbose);
// Describes the FAT file system of an already read boot sector; with backup, the sector
// is a FAT32 backup boot sector (sector 6) and part_offset moves back to the start.
int recover_FAT(disk_t *disk, const struct fat_boot_sector *fat_header,
                partition_t *partition, const int verbose, const int dump_ind,
                const int backup);
// Compares the first min(fat_size, 1000) sectors of both FATs; 0 when equal.
int comp_FAT(disk_t *disk, const partition_t *partition, const unsigned long int fat_size,
             const unsigned long int sect_res);
// 1 when the root directory holds an entry named "EFI".
int fat_has_EFI_entry(disk_t *disk, const partition_t *partition, const int verbose);
// 1 when the root directory of the FAT partition holds an entry named exactly name. The
// FAT directory reader (a room above this one) installs it; until then it is NULL and no
// entry is seen.
extern int (*fat_root_has_entry)(disk_t *disk, const partition_t *partition, const char *name,
                                 const int verbose);
// 1 when name (at most max_size bytes, up to a NUL) holds a character a FAT label cannot.
int check_VFAT_volume_name(const char *name, const unsigned int max_size);

// The FAT entry of cluster, the FAT starting offset sectors after part_offset; 0 on a
// read failure or an unknown kind.
unsigned int get_next_cluster(disk_t *disk, const partition_t *partition,
                              const upart_type_t upart_type, const int offset,
                              const unsigned int cluster);
// Writes a FAT entry; 0 on success, 1 on failure.
int set_next_cluster(disk_t *disk, const partition_t *partition, const upart_type_t upart_type,
                     const int offset, const unsigned int cluster,
                     const unsigned int next_cluster);

// Predicates on the partition's table type and kind (no disk access).
int is_fat(const partition_t *partition);
int is_part_fat(const partition_t *partition);
int is_part_fat12(const partition_t *partition);
int is_part_fat16(const partition_t *partition);
int is_part_fat32(const partition_t *partition);

// OS/2 boot manager partition.
int check_OS2MB(disk_t *disk, partition_t *partition, const int verbose);
// Accepts every boot manager sector; with verbose or dump_ind logs where it starts, and
// with dump_ind the sector itself.
int test_OS2MB(const disk_t *disk, const struct fat_boot_sector *fat_header,
               const partition_t *partition, const int verbose, const int dump_ind);
int recover_OS2MB(const disk_t *disk, const struct fat_boot_sector *fat_header,
                  partition_t *partition, const int verbose, const int dump_ind);

// Helpers of FAT32 tools (each boot sector followed in memory by its information sector).
int log_fat2_info(const struct fat_boot_sector *fh1, const struct fat_boot_sector *fh2,
                  const upart_type_t upart_type, const unsigned int sector_size);
unsigned int fat32_get_free_count(const unsigned char *boot_fat32, const unsigned int sector_size);
unsigned int fat32_get_next_free(const unsigned char *boot_fat32, const unsigned int sector_size);
int fat32_free_info(disk_t *disk, const partition_t *partition, const unsigned int fat_offset,
                    const unsigned int no_of_cluster, unsigned int *next_free,
                    unsigned int *free_count);
unsigned int fat32_get_prev_cluster(disk_t *disk, const partition_t *partition,
                                    const unsigned int fat_offset, const unsigned int cluster,
                                    const unsigned int no_of_cluster);
