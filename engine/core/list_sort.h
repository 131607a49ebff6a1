// list_sort.h - stable in-place sort of an mv_list_head list.
#pragma once

#include "core/mv_list.h"

// Sorts the list at head in place.  cmp(a, b) > 0 when a must come after b; nodes that
// compare equal keep their order.  cmp must accept a node compared with itself.  Needs no
// allocation.
void mv_list_sort(struct mv_list_head *head,
                  int (*cmp)(const struct mv_list_head *a, const struct mv_list_head *b));
