// fnctdsk.h - disk and partition lists.
#pragma once

#include "core/common.h"

// ---------------------------------------------------------------------------------------
// Disk list
// ---------------------------------------------------------------------------------------
// Appends disk and returns the list head.  NULL leaves the list unchanged; a disk whose
// device text equals a listed one is cleaned instead.
list_disk_t *insert_new_disk(list_disk_t *list_disk, disk_t *disk);
// insert_new_disk that also gives, in *the_disk, the record that ends up in the list.
list_disk_t *insert_new_disk_aux(list_disk_t *list_disk, disk_t *disk, disk_t **the_disk);
// "Hard disk list" with each disk's description, sector size, model, serial and firmware.
void log_disk_list(const list_disk_t *list_disk);

// ---------------------------------------------------------------------------------------
// Partition records and ordered lists
// ---------------------------------------------------------------------------------------
// A new zeroed record: part_type_sun 255, part_type_mac 8, order 255, STATUS_DELETED,
// UP_UNK, BAD_NOERR, the given handler.
partition_t *partition_new(const arch_fnct_t *arch);
// The same values on an existing record; part_offset and part_type_humax are kept.
void partition_reset(partition_t *partition, const arch_fnct_t *arch);
void dup_partition_t(partition_t *dst, const partition_t *src);
list_part_t *element_new(partition_t *part);
// Inserts in order of part_offset, then part_size.  Without force_insert an equal entry
// (same offset, size and table types, same kind or a new UP_UNK) is merged instead:
// *insert_error becomes 1 and the caller frees partition.  Returns the new head.
list_part_t *insert_new_partition(list_part_t *list_part, partition_t *partition,
                                  const int force_insert, int *insert_error);
// A new list sharing the partitions of list_part that are not STATUS_DELETED (free it
// with part_free_list_only).
list_part_t *gen_sorted_partition_list(const list_part_t *list_part);
// Rebuilds the list through insert_new_partition, freeing merged duplicates.
list_part_t *sort_partition_list(list_part_t *list_part);
// 1 when two neighbours of a sorted list overlap, or a logical partition starts right
// where the previous partition ends; else 0.
int is_part_overlapping(const list_part_t *list_part);
// 1 when the partition's own table type says Linux (0x83).
int is_part_linux(const partition_t *partition);
// The head count that best fits the partition boundaries (logs its scores).
unsigned int get_geometry_from_list_part(const disk_t *disk, const list_part_t *list_part,
                                         const int verbose);
// The status letter of a partition line ("D", "P", "*", "L", "E", "X"), a blank above 5.
char get_partition_status(const partition_t *partition);
