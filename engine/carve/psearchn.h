// psearchn.h - the carving pass of the search.
#pragma once

#include "carve/quarnelo.h"

// Walks the search space block by block; PSTATUS_OK at its end, PSTATUS_STOP on a stop
// request, PSTATUS_EACCES when a found file's stream could not be made (recorded in the
// session's error record).  Sectors that cannot be read are searched as zeros.
pstatus_t quarnelo_aux(struct qu_param *params, struct qu_options *options,
                       alloc_data_t *list_search_space);
