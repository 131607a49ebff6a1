// ntfs_utl.h - small utilities over libntfs-3g structures for the NTFS scan: attribute
// search in an MFT record and the cluster-in-use test.
#pragma once

#include "browse/ntfs_lib.h"

// The next attribute of type (any name) in the search context, or NULL; without a
// context errno is EINVAL.
ATTR_RECORD *find_attribute(const ATTR_TYPES type, ntfs_attr_search_ctx *ctx);
// The first attribute of type in an MFT record held in memory (no inode), or NULL.
ATTR_RECORD *find_first_attribute(const ATTR_TYPES type, MFT_RECORD *mft);

// The $Bitmap of one mounted volume, kept with the volume's device (my_data_t.bitmap of
// browse/ntfs_io.h): each 64 KiB block of it (524,288 clusters) is read the first time one
// of its clusters is asked for, and never again while the volume stays mounted. A volume
// mounted through other device operations has none, and every question reads its byte.
// The functions below may be called from several threads at once.
struct ntfs_cluster_bitmap;
ntfs_cluster_bitmap *new_ntfs_cluster_bitmap(void);
void free_ntfs_cluster_bitmap(ntfs_cluster_bitmap *bitmap);

// Nonzero when cluster lcn is marked in use in the volume's $Bitmap, 0 when free, -1 on
// failure (no volume: errno EINVAL).
int utils_cluster_in_use(ntfs_volume *vol, long long lcn);
// How many of the count clusters from lcn on are not known to be free: marked in use, in
// a block of $Bitmap that cannot be read, or at or past the volume's end.
s64 utils_clusters_in_use(ntfs_volume *vol, s64 lcn, s64 count);
// How many clusters from lcn on, up to count, $Bitmap marks free before the first one
// that is not known to be free (as above): count when all are free, 0 when lcn is not.
s64 utils_free_clusters_from(ntfs_volume *vol, s64 lcn, s64 count);
