// qubs.h - the block-size guess pass: marks the first ten file headers in the search
// space, from which the driver takes the alignment of the carving pass.
#pragma once

#include "carve/quarnelo.h"

// PSTATUS_OK when done, PSTATUS_STOP when stopped on request.
pstatus_t quarnelo_find_blocksize(struct qu_param *params, const struct qu_options *options,
                                  alloc_data_t *list_search_space);
