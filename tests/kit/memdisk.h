// memdisk.h - an in-memory disk_t for unit tests.
//
// The disk holds its bytes in memory with a fixed sector size.  It counts reads and
// writes, can fail chosen sectors (a read touching one fails as a raw device's would:
// -1 and a zeroed buffer, or, in short mode, the bytes before the failed sector), answers a
// read past the end with a short count, and refuses writes in read-only mode.  Positions
// include the record's `offset`.  clean() frees everything.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "core/common.h"

enum memdisk_fail_mode {
    MEMDISK_FAIL_WHOLE, // the read fails: -1
    MEMDISK_FAIL_SHORT  // the read returns the bytes before the first failed sector
};

struct memdisk_state {
    std::vector<uint8_t> bytes;
    std::set<uint64_t> failed_sectors;
    memdisk_fail_mode fail_mode = MEMDISK_FAIL_WHOLE;
    bool read_only = false;
    uint64_t read_calls = 0;
    uint64_t read_bytes = 0; // bytes asked for
    uint64_t write_calls = 0;
    uint64_t write_bytes = 0; // bytes written
};

// A disk over a copy of bytes (its size need not be a sector multiple).
disk_t *memdisk_new(const std::vector<uint8_t> &bytes, uint32_t sector_size = 512,
                    bool read_only = false);
// A zero-filled disk of size bytes.
disk_t *memdisk_new_size(uint64_t size, uint32_t sector_size = 512, bool read_only = false);

// The private state of a disk made by memdisk_new (NULL for any other disk).
memdisk_state *memdisk_of(disk_t *disk);
// Sector numbers count from the start of the memory, in sector_size units.
void memdisk_fail_sector(disk_t *disk, uint64_t sector);
void memdisk_clear_failures(disk_t *disk);
void memdisk_set_fail_mode(disk_t *disk, memdisk_fail_mode mode);
void memdisk_set_read_only(disk_t *disk, bool read_only);
void memdisk_reset_counters(disk_t *disk);
