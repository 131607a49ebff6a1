// partsun.h - the Sun (SPARC) disk label handler: one 512-byte big-endian label at 0.
#pragma once

#include "core/common.h"

extern const arch_fnct_t arch_sun;

list_part_t *read_part_sun(disk_t *disk, const int verbose, const int saveheader);
int check_part_sun(disk_t *disk, const int verbose, partition_t *partition, const int saveheader);
int get_geometry_from_sunmbr(const unsigned char *buffer, const int verbose, CHSgeometry_t *geometry);
// The statuses of the partitions of a rebuilt label (init_structure_table).
void init_structure_sun(const disk_t *disk, list_part_t *list_part, const int verbose);
// Command-line adder: "c,N" start cylinder, "C,N" end cylinder, "T,XX" type.
list_part_t *add_partition_sun_cli(const disk_t *disk, list_part_t *list_part, char **current_cmd);
