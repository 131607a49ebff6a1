// hdcache.h - the sector cache: a disk_t layer keeping the last sixteen reads, reading
// ahead on a miss and rereading a failed area sector by sector.
#pragma once

#include "core/common.h"

#define CACHE_BUFFER_NBR 16
#define CACHE_SIZE_MIN_SLOT 32768 // smallest slot buffer

struct cache_buffer_struct {
    unsigned char *buffer; // owned
    uint32_t buffer_size;  // bytes allocated
    uint32_t cache_size;   // bytes the slot stands for; 0 for an empty or dropped slot
    uint64_t cache_offset; // disk position of the first byte
    int cache_status;      // the lower read's result for this slot
};

struct cache_struct {
    disk_t *disk_car; // the lower record (cleaned with the cache)
    cache_buffer_struct cache[CACHE_BUFFER_NBR];
    uint32_t cache_buffer_nbr;  // newest slot
    uint32_t cache_size_min;    // read-ahead: 8192, 32768 or 0
    uint32_t last_io_error_nbr; // consecutive failed lower reads
    int lent;                   // the slot lent by cache_view, -1 for none
};

// A cache over disk, which it takes over: cleaning the cache cleans disk.  Reads ahead
// 8192 bytes with DISK_MODE_READAHEAD_8K, else 32768 with DISK_MODE_READAHEAD_32K.
disk_t *new_diskcache(disk_t *disk, const int mode);

// The count bytes of the disk at offset as they lie in one of the cache's slots, read there
// (one lower read, no read-ahead) when no slot holds them all: the caller reads them there
// instead of copying them out.  The slot is lent, never reused nor freed by the cache, until
// the next cache_view of the same cache or cache_view_release; its bytes must not be written.
// NULL when disk is no cache, or when the lower read failed or came back short: the caller
// then reads through disk->pread as before (the slot keeps what was delivered).
const unsigned char *cache_view(disk_t *disk, const uint32_t count, const uint64_t offset);
// Ends the loan of cache_view (nothing when none is lent or disk is no cache).
void cache_view_release(disk_t *disk);
