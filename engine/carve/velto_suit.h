// velto_suit.h - the result of a combined search: the carving result of a disk and one
// node per lost partition it met, each node holding that partition's scan result.
#pragma once

#include <cstdint>

#include "carve/velto_quarnelo.h"
#include "core/common.h"

// One scanned lost partition.
typedef struct velto_parts_result_struct {
    partition_t *part; // owned by the carving result's lost-partition list
    struct velto_parts_result_struct *prev;
    struct velto_parts_result_struct *next;
    uint32_t result_num; // the session's count when the node was made
    uint32_t num;        // position from 1, in the order the nodes were added
    int flags;
    int completed;
    void *result; // the partition's scan result (NTFS or FAT), or NULL
    void (*free_result)(void *result);
} velto_parts_result_struct_t;

// The combined result (session result kind 4).
typedef struct velto_suit_result_struct {
    velto_quarnelo_result_t *quarnelo_result; // or NULL
    uint32_t curr_part_num; // partitions begun (kept by the service)
    uint32_t part_num;      // partitions to examine (kept by the service)
    velto_parts_result_struct_t *list_parts_result;
} velto_suit_result_struct_t;

// A new zeroed combined result.
velto_suit_result_struct_t *new_suit_result(void);
// Appends a node for part that takes over the session's current result and free function
// (the session then holds none; its kind stays); returns the list's first node.
velto_parts_result_struct_t *velto_insert_new_partition_result(
    velto_parts_result_struct_t *list_part, partition_t *part);
// The free function of a kind-4 result: every node's result, the nodes, the carving result
// and the record.
void free_velto_suit_result(void *suit_result);
// Frees the session's current result and resets its error record, for a combined search.
void velto_init_suit_search_result(void);
