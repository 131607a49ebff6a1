// candidate_check.h - whether the bytes guessed for a deleted file make one whole file of
// its format: the check that the FAT and exFAT copies hand their guesses to.
//
// The candidate is judged as a carving search would judge a file found at its first block:
// the signature index of the formats a search takes by default picks the recogniser
// (its header check, over the candidate's first 64 KiB with zeros after its end), the
// recogniser's data check follows it block by block, and its file check reads the whole
// candidate from a temporary copy. The candidate is accepted only when the file check
// keeps exactly its size. A format whose file check reads nothing of the file but its size
// (the size helpers of filegen.h, as text takes) cannot vouch for the bytes, and neither can
// a format without a file check: such candidates are refused.
#pragma once

#include <cstdint>

#include "browse/fat_dir.h"

// A candidate_check_fn (fat_dir.h); context is unused. Refused, too, while a search holds
// the signature index, and when no temporary copy can be made.
bool carve_candidate_accepts(void *context, const uint64_t size, candidate_source source,
                             void *source_context);
