// ntfs_io.h - libntfs-3g device operations over the engine's own disk record: every NTFS
// read goes to the partition's disk_t at the partition's offset, so the sector cache and
// any read redirection stacked on the disk apply to it.
#pragma once

#include "browse/ntfs_lib.h"
#include "core/common.h"

struct ntfs_cluster_bitmap;

// The device's private data (its d_private).
typedef struct my_data_struct {
    disk_t *disk_car;
    const partition_t *partition; // part_offset is added to every offset; part_size is the size
    uint64_t offset;              // the device's position, relative to the partition start
    // The mounted volume's $Bitmap as read so far (browse/ntfs_utl.h), or NULL; owned by
    // whoever mounted the volume.
    struct ntfs_cluster_bitmap *bitmap;
} my_data_t;

// open, close, seek, read, write, pread, pwrite, sync, stat, ioctl. Not const: libntfs-3g
// takes a non-const pointer. close clears the open bit and frees nothing, since
// ntfs_umount frees the device record itself (ntfs_device_free) after calling it.
extern struct ntfs_device_operations ntfs_device_marvolin_io_ops;
