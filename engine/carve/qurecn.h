// qurecn.h - the search driver: the passes of one carving search.
#pragma once

#include "carve/quarnelo.h"

// Runs the passes from STATUS_FIND_OFFSET to STATUS_QUIT, saving the session file after
// each pass and writing the report; returns 0.
int quarnelo(struct qu_param *params, struct qu_options *options,
             alloc_data_t *list_search_space);
