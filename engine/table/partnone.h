// partnone.h - the whole-disk handler: a disk without a partition table read as one
// partition covering the whole disk, with the file system found at its fixed places.
#pragma once

#include "core/common.h"

extern const arch_fnct_t arch_none;

// Probes the disk (md superblocks at the end, the boot sectors and superblocks of the
// first MiB, the FAT, exFAT and NTFS backup boot sectors, the ext2/3/4 backups of block
// group 3) and returns a new list of one partition covering the whole disk.
list_part_t *read_part_none(disk_t *disk, const int verbose, const int saveheader);
// Runs the check routine of the partition's kind; 0 for kinds without one.
int check_part_none(disk_t *disk, const int verbose, partition_t *partition,
                    const int saveheader);
// Geometry from a boot sector (0xAA55 at 510, sectors 1..63 at 24, heads 1..255 at 26,
// bytes per sector a non-zero multiple of 512 at 11); always returns 0.
int get_geometry_from_nonembr(const unsigned char *buffer, const int verbose,
                              CHSgeometry_t *geometry);
// The display name of a kind ("Unknown" for UP_UNK), NULL for kinds without one.
const char *get_partition_typename_none(const partition_t *partition);
