// rfs_dir.cpp - the ReiserFS directory reader stub.
#include "browse/rfs_dir.h"

dir_partition_t dir_partition_reiser_init(disk_t *, const partition_t *, dir_data_t *, const int) {
    return DIR_PART_ENOSYS;
}

const char *mv_reiserfs_version(void) {
    return "none";
}
