// ext2_dir.cpp - the ext2/3/4 directory reader stub.
#include "browse/ext2_dir.h"

dir_partition_t dir_partition_ext2_init(disk_t *, const partition_t *, dir_data_t *, const int) {
    return DIR_PART_ENOSYS;
}

const char *mv_ext2fs_version(void) {
    return "none";
}
