// exfatp.h - free space of an exFAT volume, from its allocation bitmap.
#pragma once

#include "carve/filegen.h"
#include "core/common.h"

// Removes every cluster marked in the allocation bitmap from the search space; the
// cluster size in bytes, or 0 when the boot sector, the root directory or the bitmap
// cannot be used.
unsigned int exfat_remove_used_space(disk_t *disk, const partition_t *partition,
                                     alloc_data_t *list_search_space);
