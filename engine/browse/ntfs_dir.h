// ntfs_dir.h - the NTFS directory reader over libntfs-3g: a read-only mount through the
// engine's device operations, directory listings with one entry per data stream, and the
// copy of one entry into a local file.
#pragma once

#include <iconv.h>

#include "browse/dir.h"
#include "browse/ntfs_io.h"

// The reader's private state (dir_data_t.private_dir_data).
struct ntfs_dir_struct {
    struct mv_list_head *dir_list; // the list the running listing fills
    ntfs_volume *vol;
    my_data_t *my_data;
    dir_data_t *dir_data;
    unsigned int inode; // not used
    iconv_t cd;         // UTF-16LE to UTF-8, or (iconv_t)-1
};

// Mounts the partition read-only (falling back to ntfs_volume_startup) and fills
// dir_data; DIR_PART_OK or DIR_PART_EIO.
dir_partition_t dir_partition_ntfs_init(disk_t *disk_car, const partition_t *partition,
                                        dir_data_t *dir_data, const int verbose);
// The mounted volume of a reader that dir_partition_ntfs_init set up, or NULL.
ntfs_volume *ntfs_dir_volume(const dir_data_t *dir_data);
// The library's version text (given by the build: the library exports none).
const char *mv_ntfs_version(void);
