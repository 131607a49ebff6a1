// file_found.h - marking a found header in the search space, and reading a found file's
// bytes back from the disk by its block list.
#pragma once

#include <map>

#include "carve/filegen.h"
#include "core/common.h"

// Marks a header at offset inside current: returns the range that now starts at offset
// (current itself, or the second part of current split there), or current unchanged
// when offset lies outside it; NULL for NULL.
alloc_data_t *file_found(alloc_data_t *current_search_space, const uint64_t offset,
                         file_stat_t *file_stat);

// The bytes of a found file, in file order: the data runs of its block list one after
// another (a run taken from the disk that holds no file data is passed over), up to the
// file's size. A file whose size goes beyond its runs goes on with the bytes that follow
// its last run; a file without runs is read from its first byte (the head's start). In a
// search of free space a file thus skips the used clusters it was carved around.
typedef struct {
    const struct mv_list_head *head; // the block list
    const struct mv_list_head *run;  // the run being read; head once past the last
    uint64_t at;                     // disk offset of the next byte
    uint64_t run_left;               // bytes left in the run (unbounded past the runs)
    uint64_t left;                   // bytes of the file not read yet
    int failed;                      // a disk read came back short
} file_location_reader_t;

void file_location_reader_init(file_location_reader_t *reader, const alloc_list_t *location,
                               const uint64_t file_size);
// Reads the next bytes of the file, at most size, into buffer; returns how many it placed
// there, fewer than asked only at the file's end or when a disk read came back short
// (reader->failed is then set and later reads give nothing).
uint32_t file_location_read(file_location_reader_t *reader, disk_t *disk, void *buffer,
                            const uint32_t size);

// ---------------------------------------------------------------------------------------
// Reading around unreadable sectors
// ---------------------------------------------------------------------------------------
// The stretches of a disk found unreadable during one search, merged: first byte -> end
// (exclusive), whole sectors.  Each sector in them was tried once and is not tried again.
// A long stretch is not read sector by sector: past its first sectors the reads jump
// ahead, twice as far each time, to a readable sector, and then close in on the stretch's
// end by halves; the sectors skipped over are counted as not tried.
typedef struct {
    std::map<uint64_t, uint64_t> stretches;
    uint64_t untried = 0; // sectors in the stretches that were never read
} unreadable_sectors_t;

// Sectors in the stretches, and the number of stretches.
uint64_t unreadable_sectors_count(const unreadable_sectors_t *bad, const uint32_t sector_size);
size_t unreadable_stretches_count(const unreadable_sectors_t *bad);
// One line per stretch, with its first and last disk sector and its length (and one for
// the sectors not tried, when some were skipped over), to the engine's log and the
// service's (report_line).
void unreadable_sectors_log(const unreadable_sectors_t *bad, const uint32_t sector_size);

// Reads count bytes at offset: what the disk cannot give reads as zeros.  A read that
// comes back short is taken again sector by sector, so that only the sectors that fail
// are lost; each one that fails joins bad's stretches (when bad is given, whose known
// sectors are not read again).  Bytes past the disk's end are zeros and no error.  Returns
// the bytes that came from the disk.
uint32_t disk_read_around_errors(disk_t *disk, void *buffer, const uint32_t count,
                                 const uint64_t offset, unreadable_sectors_t *bad);

// ---------------------------------------------------------------------------------------
// A found file read back from the disk
// ---------------------------------------------------------------------------------------
// A read-only stream of a found file's first length bytes as file_location_read places
// them (its data runs in turn, then on past its last run), read from the disk on demand
// through disk_read_around_errors.  location stays the caller's and may grow while the
// stream is open; the stream holds no copy of the file.  NULL when no stream can be made.
FILE *found_file_stream(const alloc_list_t *location, disk_t *disk, const uint64_t length,
                        unreadable_sectors_t *bad);
// Whether stream is one of found_file_stream's.
int found_stream_is(FILE *stream);
// The length of a stream of found_file_stream (0 for any other stream), and its change.
uint64_t found_stream_length(FILE *stream);
void found_stream_set_length(FILE *stream, const uint64_t length);
// Whether a read of the stream met an unreadable sector since it was made.
int found_stream_met_unreadable(FILE *stream);
