// candidate_check.h - whether the bytes guessed for a deleted file make one whole file of
// its format: the check that the FAT and exFAT copies hand their guesses to.
//
// The candidate is judged as a carving search would judge a file found at its first block,
// in two reads of the source. The first reads only the candidate's first 64 KiB: the
// signature index of the formats a search takes by default picks the recogniser there (its
// header check, with zeros after the candidate's end). A format that cannot vouch for the
// whole candidate is refused then, before anything is copied: one judged by its size alone
// (the size helpers of filegen.h), one without a file check, one whose file check looks
// only for a trailer or a closing character (PostScript's and PDF's "%%EOF", the closing
// '>' of XML, SVG and the other text formats), and in general every format whose check
// has not been made to read the middle of the file. Those that can:
// - JPEG: every scan decoded by libjpeg-turbo as the candidate is copied, with no warning,
//   its end-of-image marker the candidate's last bytes; the walk of its segments, and no
//   512-byte block of its entropy-coded data that reads as text (ASCII or UTF-8, or zeros
//   after text);
// - PNG: the walk of its chunks, each chunk's CRC-32;
// - ZIP (and the formats built on it): every byte in a record it reads: from the start the
//   members in a row, each named by one entry of the central directory, its local header,
//   its data stored or deflated with its CRC-32 and sizes as that entry gives them, and its
//   data descriptor; then the central directory, the zip64 end record and its locator, and
//   the end record, whose comment ends the file; names and comments read as text (UTF-8
//   where flagged, else code page 437, no control bytes), extra blocks walked field by
//   field to their last byte, the zip64 field wherever it stands among them;
// - PDF: every object that its cross-reference tables and streams list begins at its
//   listed offset ("N G obj") after the end of the one before, and reads as PDF syntax to
//   "endobj" (no zeros between tokens, strings without runs of raw control bytes), and
//   every stream's bytes are read: a Flate stream inflates to its end with its checksum,
//   that end where its /Length says, a DCT stream decodes as a JPEG does (further
//   end-of-image markers after its picture), an XMP metadata stream reads as its packet of
//   UTF-8 text; another stream, with no filter or another first filter, is taken as it
//   stands where it ends as its length says (left unverified).
// What hostile files can cost is bounded by the candidate's size: the objects that the
// cross-reference sections list, what the inflates make, the pictures' memory and scans,
// and the blocks that a PDF's pictures declare in all.
// The second read copies the candidate to a nameless temporary file while the format's data
// check follows it block by block; it stops at the first block the data check refuses or
// at which it ends the file short of the candidate's size, and never copies more than the
// format's largest size. The format's file check then reads the copy, and the candidate is
// accepted only when it keeps exactly its size and the whole-file check above holds. A stop
// request of the session ends the copy and the checks, as a refusal.
#pragma once

#include <cstdint>
#include <mutex>

#include "browse/fat_dir.h"

// A candidate_check_fn (fat_dir.h); context is unused. Refused, too, while a search holds
// the signature index, and when no temporary copy can be made or held (logged as an error
// naming the temporary folder).
bool carve_candidate_accepts(void *context, const uint64_t size, candidate_source source,
                             void *source_context);
// A candidate_batch_fn for it: between begin and end, the signature index is built once and
// held for every check (unless a search holds the index); runs may nest.
void carve_candidate_batch(void *context, const bool begin);
// A candidate_file_fn for it: the same answer for a file already written (fd), which is read
// in place of a copy of it.
bool carve_candidate_accepts_file(void *context, const uint64_t size, const int fd);
// A candidate_many_fn for it: the checks of a run at once, with the signature index built
// once; the JPEGs' decodes run on worker threads (up to six, one fewer than the machine's
// cores below eight) while the next candidates are copied, holding together no more memory
// than one check of the largest picture may. Each answer is the one carve_candidate_accepts
// gives.
void carve_candidate_accepts_many(void *context, const size_t count, const uint64_t *sizes,
                                  const candidate_source *sources, void *const *source_contexts,
                                  bool *results);
// A candidate_answers_fn for it: as carve_candidate_accepts_many, telling a check that could
// not be run (no temporary copy could be made or held, logged as above) from a refusal.
void carve_candidate_answers_many(void *context, const size_t count, const uint64_t *sizes,
                                  const candidate_source *sources, void *const *source_contexts,
                                  signed char *answers);
// A candidate_covered_fn for it: carve_candidate_answers_many, with the byte ranges each
// vouched file's check accepted without reading them as its format's.
void carve_candidate_covered_many(void *context, const size_t count, const uint64_t *sizes,
                                  const candidate_source *sources, void *const *source_contexts,
                                  signed char *answers, byte_ranges *unverified);
// A candidate_files_covered_fn for it: carve_candidate_accepts_files with those ranges.
void carve_candidate_files_covered(void *context, const size_t count, const uint64_t *sizes,
                                   const int *fds, bool *results, byte_ranges *unverified);
// A candidate_files_fn for it: carve_candidate_accepts_file of each written file (fds[i],
// sizes[i] bytes), as a run whose decodes run on worker threads as above.
void carve_candidate_accepts_files(void *context, const size_t count, const uint64_t *sizes,
                                   const int *fds, bool *results);
// The recognisers (the format units, the signature index and what a check holds of them)
// keep state of their own: whatever calls them takes this lock, so that the checks of
// written files may run on a thread of their own while the copy looks at first clusters.
// The whole-file checks and the JPEG decodes of a run do not hold it.
std::recursive_mutex &carve_recognisers_lock();
