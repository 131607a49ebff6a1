// file_found.h - marking a found header in the search space, and reading a found file's
// bytes back from the disk by its block list.
#pragma once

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
