// fatp.h - free space of a FAT volume, and the dispatch of the free-space computation by
// file system: the used clusters of a partition leave the search space, so that a search
// of free space finds deleted data and never a live file again.
#pragma once

#include <cstdint>

#include "carve/filegen.h"
#include "core/common.h"

// Removes the used clusters of a FAT12/16/32, exFAT or NTFS partition from the search
// space and returns the cluster size in bytes; 0 (search space unchanged, block size
// unknown) for any other kind.  A reader that cannot make sense of the file system also
// returns 0, having removed what it had worked out before.
unsigned int remove_used_space(disk_t *disk, const partition_t *partition,
                               alloc_data_t *list_search_space);

// 1 when remove_used_space knows the partition's kind of file system.
int free_space_kind_supported(const partition_t *partition);

// The FAT reader: removes the system area and every cluster whose entry in the first FAT
// is not zero; the cluster size, or 0 when the boot sector is not a sound FAT one.
unsigned int fat_remove_used_space(disk_t *disk, const partition_t *partition,
                                   alloc_data_t *list_search_space);

// Gathers used clusters into runs of consecutive bytes and removes each run once.
class used_space_runs {
public:
    explicit used_space_runs(alloc_data_t *list) : list_(list) {}
    ~used_space_runs() { flush(); }
    used_space_runs(const used_space_runs &) = delete;
    used_space_runs &operator=(const used_space_runs &) = delete;
    // The bytes start..start + size - 1 are used.
    void add(const uint64_t start, const uint64_t size);
    // Removes the pending run.
    void flush();
    // Forgets the pending run without removing it.
    void drop() { open_ = false; }

private:
    alloc_data_t *list_;
    uint64_t first_ = 0;
    uint64_t last_ = 0;
    bool open_ = false;
};
