// partnone.h - the whole-disk handler: a disk without a partition table read as one
// partition covering the whole disk.
#pragma once

#include "common.h"

extern const arch_fnct_t arch_none;

list_part_t *read_part_none(disk_t *disk, const int verbose, const int saveheader);
int check_part_none(disk_t *disk, const int verbose, partition_t *partition,
                    const int saveheader);
// Geometry from a boot sector (0xAA55 at 510, sectors 1..63 at 24, heads 1..255 at 26,
// bytes per sector a non-zero multiple of 512 at 11); always returns 0.
int get_geometry_from_nonembr(const unsigned char *buffer, const int verbose,
                              CHSgeometry_t *geometry);
