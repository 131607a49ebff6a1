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
};

// A cache over disk, which it takes over: cleaning the cache cleans disk.  Reads ahead
// 8192 bytes with DISK_MODE_READAHEAD_8K, else 32768 with DISK_MODE_READAHEAD_32K.
disk_t *new_diskcache(disk_t *disk, const int mode);
