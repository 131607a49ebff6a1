// sessionp.h - the carving session file "quarnelo.ses" in the working directory: the
// device, partition, block size, formats, options, pass state, position and remaining
// search space of the running search.  Written after each pass and periodically, removed
// when a search runs to its end; nothing reads it back.
#pragma once

#include "carve/quarnelo.h"

#define SESSION_FILENAME "quarnelo.ses"

// Writes the file (nothing while the state is STATUS_QUIT); all three NULL writes the
// 40960 zero bytes alone.  0, or -1 when the file cannot be created or fully written.
int session_save(const alloc_data_t *list_free_space, const struct qu_param *params,
                 const struct qu_options *options);
// Reads the device, the command text and the ranges back (sector numbers as stored).
// -1 when there is no file (one is then created empty) or it does not start with "#".
int session_load(char **cmd_device, char **current_cmd, alloc_data_t *list_free_space);
