// rfs_dir.h - the ReiserFS directory reader, which is not built into this system.
#pragma once

#include "browse/dir.h"

// Always DIR_PART_ENOSYS; touches nothing.
dir_partition_t dir_partition_reiser_init(disk_t *disk, const partition_t *partition,
                                          dir_data_t *dir_data, const int verbose);
// The ReiserFS library's version: "none".
const char *mv_reiserfs_version(void);
