// sun.h - Solaris x86 disk label recogniser.
#pragma once

#include "core/common.h"

// The label in the second sector, little-endian: magic_start 0x600DDEEE at 12, sector_size
// at 28, 16 slices of 12 bytes from 72 (id 0, flags 2, start_sector 4, num_sectors 8),
// magic 0xDABE at 508.
struct sun_partition_i386;

#define SUN_I386_MAGIC_START 0x600DDEEE
#define SUN_LABEL_MAGIC 0xDABE

int test_sun_i386(disk_t *disk, const struct sun_partition_i386 *sunlabel, const partition_t *partition,
                  const int verbose);
int check_sun_i386(disk_t *disk, partition_t *partition, const int verbose);
int recover_sun_i386(disk_t *disk, const struct sun_partition_i386 *sunlabel, partition_t *partition,
                     const int verbose, const int dump_ind);
