// ntfs_utl.h - small utilities over libntfs-3g structures for the NTFS scan: attribute
// search in an MFT record and the cluster-in-use test.
#pragma once

#include "browse/ntfs_lib.h"

// The next attribute of type (any name) in the search context, or NULL; without a
// context errno is EINVAL.
ATTR_RECORD *find_attribute(const ATTR_TYPES type, ntfs_attr_search_ctx *ctx);
// The first attribute of type in an MFT record held in memory (no inode), or NULL.
ATTR_RECORD *find_first_attribute(const ATTR_TYPES type, MFT_RECORD *mft);
// Nonzero when cluster lcn is marked in use in the volume's $Bitmap, 0 when free, -1 on
// failure (no volume: errno EINVAL). The bitmap is read 512 bytes (4096 clusters) at a
// time and cached for the volume that read it.
int utils_cluster_in_use(ntfs_volume *vol, long long lcn);
// Forgets the cached bitmap block when it belongs to vol (called when vol is mounted and
// before it is unmounted, so a later volume at the same address never sees its bits).
void utils_cluster_cache_forget(const ntfs_volume *vol);
