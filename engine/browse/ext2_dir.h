// ext2_dir.h - the ext2/3/4 directory reader, which is not built into this system.
#pragma once

#include "browse/dir.h"

// Always DIR_PART_ENOSYS; touches nothing.
dir_partition_t dir_partition_ext2_init(disk_t *disk, const partition_t *partition,
                                        dir_data_t *dir_data, const int verbose);
// The ext2 library's version: "none".
const char *mv_ext2fs_version(void);
