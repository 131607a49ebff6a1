// fnctdsk.h - disk and partition lists.
#pragma once

#include "common.h"

// Cleans every disk of the list and frees the nodes; returns the OR of their write_used.
int delete_list_disk(list_disk_t *list_disk);
// Frees every node and every partition of the list.
void part_free_list(list_part_t *list_part);
// Frees the nodes and leaves the partitions (lists that share partitions with another).
void part_free_list_only(list_part_t *list_part);
