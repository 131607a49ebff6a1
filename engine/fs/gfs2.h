// gfs2.h - GFS2 recogniser.
#pragma once

#include "core/common.h"

// The GFS2 superblock at 65536, big-endian: mh_magic 0x01161970 at 0, mh_format 100 at 16.
struct gfs2_sb;

#define GFS2_SB_OFFSET 65536

int check_gfs2(disk_t *disk, partition_t *partition);
int recover_gfs2(disk_t *disk, const struct gfs2_sb *sb, partition_t *partition, const int dump_ind);
