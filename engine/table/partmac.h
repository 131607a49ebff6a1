// partmac.h - the Apple partition map handler (512-byte map blocks, big-endian).
#pragma once

#include "core/common.h"

extern const arch_fnct_t arch_mac;

list_part_t *read_part_mac(disk_t *disk, const int verbose, const int saveheader);
int check_part_mac(disk_t *disk, const int verbose, partition_t *partition, const int saveheader);
// The Apple type of a map entry's dpme_type text (dpme_name only matters for
// "Apple_UNIX_SVR2": "Swap" or "swap" make it a swap entry).
unsigned int mac_type_from_name(const char *dpme_type, const char *dpme_name);
// The statuses of the partitions of a rebuilt map (init_structure_table).
void init_structure_mac(const disk_t *disk, list_part_t *list_part, const int verbose);
// Command-line adder: "s,N" start sector, "S,N" end sector, "T,XX" type.
list_part_t *add_partition_mac_cli(const disk_t *disk, list_part_t *list_part, char **current_cmd);

// Shared by the table handlers: the statuses of found partitions (overlapping
// pairs are left out, the others become primary, or deleted when the disk's handler
// refuses them), the overlap test of a new record and the insertion of a record made by a
// command-line adder (freed when keep is 0 or it merged).
void init_structure_table(const disk_t *disk, list_part_t *list_part, const int verbose);
int partition_overlaps_list(const list_part_t *list_part, const partition_t *partition);
list_part_t *insert_cli_partition(list_part_t *list_part, partition_t *partition, const int keep);
// The command-text items of the adders: skips the commas before the next item and gives 1,
// with the text moved to the comma before the item's value, when it is `letter` and a comma.
int cli_item(char **current_cmd, const char letter);
// The sector items shared by the Apple and GPT adders: "s,N" the start sector (from
// min_start, 1 by default), "S,N" the end sector (the disk's last by default), "T,XX" the
// type, until another item; sets the partition's offset and size (0 when the end lies
// before the start).
void read_sector_range_cli(const disk_t *disk, partition_t *partition, char **current_cmd,
                           const uint64_t min_start);
