// file_found.h - marking a found header in the search space.
#pragma once

#include "carve/filegen.h"

// Marks a header at offset inside current: returns the range that now starts at offset
// (current itself, or the second part of current split there), or current unchanged
// when offset lies outside it; NULL for NULL.
alloc_data_t *file_found(alloc_data_t *current_search_space, const uint64_t offset,
                         file_stat_t *file_stat);
