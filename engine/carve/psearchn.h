// psearchn.h - the carving pass of the search.
#pragma once

#include "carve/quarnelo.h"

// Walks the search space block by block; PSTATUS_OK at its end, PSTATUS_STOP on a stop
// request, PSTATUS_EACCES when the disk could not be read or a temporary copy could not
// be made or written (each recorded in the session's error record).
pstatus_t quarnelo_aux(struct qu_param *params, struct qu_options *options,
                       alloc_data_t *list_search_space);
