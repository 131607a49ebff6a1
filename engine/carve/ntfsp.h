// ntfsp.h - free space of an NTFS volume, from its cluster bitmap.
#pragma once

#include "carve/filegen.h"
#include "core/common.h"

// Mounts the volume read-only and removes every cluster marked in $Bitmap from the search
// space; the cluster size in bytes, or 0 when the volume or its bitmap cannot be read.
unsigned int ntfs_remove_used_space(disk_t *disk, const partition_t *partition,
                                    alloc_data_t *list_search_space);
