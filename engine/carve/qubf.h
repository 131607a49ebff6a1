// qubf.h - the brute-force pass: retries the file headers that the carving pass gave
// back to the search space, and joins files cut by fragmentation by skipping blocks until
// the format's data check and file check accept what follows.
//
// Files of this pass are written under their recorded names ("<recup_dir>.<n>/f...."),
// inside the report directory of the search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "carve/quarnelo.h"

// Result of the fragment search and its steps.
typedef enum {
    BF_OK = 0,         // the file is complete
    BF_STOP = 1,       // stopped on request
    BF_EACCES = 2,     // a file could not be created
    BF_ENOSPC = 3,     // a file could not be written
    BF_FRAG_FOUND = 4, // the data goes on past the skip, then breaks again: a further fragment
    BF_EOF = 5,        // the candidate blocks ran out
    BF_ENOENT = 6,     // the search space ended before a fragment was found
    BF_ERANGE = 7      // no fragment within the skip limits
} bf_status_t;

// The pass of the states STATUS_EXT2_ON_BF and STATUS_EXT2_OFF_BF: two phases over the
// header marks of the search space, from the last towards the first.  PSTATUS_OK, or
// PSTATUS_EACCES / PSTATUS_ENOSPC when a file could not be created / written.
pstatus_t quarnelo_bf(struct qu_param *params, struct qu_options *options,
                      alloc_data_t *list_search_space);

// Searches the fragment that goes on after the first error of the file (its offset_error):
// cuts the file to the whole blocks before it, then tries skipping 1, 2, ... blocks of
// the search space (a fast try first when the file check recorded how far the foreign
// data runs), searching further fragments in turn at most 6 deep; 4999 tries at most for
// the file.  Phase 0 gives up after 16 skips without progress, phase 1 after 100 once
// past the error.  On BF_OK the file holds the joined data and its file check accepted it;
// otherwise it is left cut before the error.  buffer holds two blocks.
bf_status_t quarnelo_bf_frag(struct qu_param *params, alloc_data_t *list_search_space,
                             file_recovery_t *file_recovery, unsigned char *buffer,
                             const int phase);

// Extends the file with the candidate blocks (disk offsets, in search-space order) block
// by block through its data check, at most 1000 blocks, then runs its file check.  The
// blocks taken stay in the file's block list whatever the result; the caller undoes a
// failed try.  buffer holds two blocks.
bf_status_t quarnelo_bf_pad(struct qu_param *params, alloc_data_t *list_search_space,
                            file_recovery_t *file_recovery, const uint64_t *blocks,
                            const size_t block_count, unsigned char *buffer);
