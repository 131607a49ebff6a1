// ntfsp.cpp - free space of an NTFS volume.
#include "carve/ntfsp.h"

#include <cstring>

#include "browse/ntfs_dir.h"
#include "carve/fatp.h"
#include "core/log.h"
#include "disk/log_part.h"
#include "fs/ntfs.h"

namespace {

// Cluster bytes of a sound boot sector, else 0.
uint64_t ntfs_cluster_bytes(const struct ntfs_boot_sector *nh) {
    const unsigned int ss = ntfs_sector_size(nh);
    const unsigned int spc = nh->sectors_per_cluster;
    // Zero fails the lower bound, and x & (x - 1) is nonzero unless x is a power of two: 768 & 767
    // gives 512, so 768 is refused.
    if (ss < 256 || ss > 4096 || (ss & (ss - 1)) != 0)
        return 0;
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0)
        return 0;
    return (uint64_t)ss * spc;
}

// Walks the bitmap 512 bytes (4096 clusters) at a time; false when it cannot be read.
bool remove_marked_clusters(ntfs_volume *vol, const partition_t *partition,
                            const uint64_t clusters, const uint64_t cluster_bytes,
                            used_space_runs &runs) {
    ntfs_inode *ni = ntfs_inode_open(vol, FILE_Bitmap);
    ntfs_attr *attr = ni != nullptr ? ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0) : nullptr;
    if (attr == nullptr) {
        log_error("Couldn't open $Bitmap\n");
        if (ni != nullptr)
            ntfs_inode_close(ni);
        return false;
    }
    unsigned char chunk[512];
    // No multiple of 4096 equals UINT64_MAX, so the first cluster always triggers a read.
    uint64_t held = UINT64_MAX;
    bool ok = true;
    for (uint64_t lcn = 0; lcn < clusters; lcn++) {
        const uint64_t first = lcn & ~(uint64_t)4095;
        if (first != held) {
            // Clearing first matters on a short read: clusters beyond the bytes delivered then
            // count as unmarked and stay in the search space, instead of repeating bits of the
            // previous chunk.
            memset(chunk, 0, sizeof(chunk));
            // The last chunk is usually short: a positive short read is the bitmap's end.
            const s64 got = ntfs_attr_pread(attr, (s64)(first / 8), sizeof(chunk), chunk);
            if (got <= 0) {
                log_error("Couldn't read $Bitmap\n");
                ok = false;
                break;
            }
            held = first;
        }
        // Bits run from the lowest of each byte. Cluster 5001 has first 4096, so the read starts
        // at byte 512 of the bitmap; bit is 905, found in chunk[113] under mask 2.
        const uint64_t bit = lcn - first;
        if ((chunk[bit / 8] >> (bit % 8)) & 1)
            runs.add(partition->part_offset + lcn * cluster_bytes, cluster_bytes);
    }
    // The attribute was opened on the inode, so it is closed before it.
    ntfs_attr_close(attr);
    ntfs_inode_close(ni);
    return ok;
}

} // namespace

unsigned int ntfs_remove_used_space(disk_t *disk, const partition_t *partition,
                                    alloc_data_t *list_search_space) {
    dir_data_t dir_data;
    memset(&dir_data, 0, sizeof(dir_data));
    const dir_partition_t res = dir_partition_ntfs_init(disk, partition, &dir_data, 0);
    if (res == DIR_PART_EIO) {
        log_partition(disk, partition);
        log_error("Can't open filesystem. Filesystem seems damaged.\n");
        return 0;
    }
    if (res != DIR_PART_OK)
        return 0;
    log_info("ntfs_remove_used_space\n");
    unsigned int result = 0;
    struct ntfs_boot_sector nh;
    // A short read or an unsound geometry gives 0, which skips the block below; that test also
    // keeps the division by sectors_per_cluster from meeting a zero.
    const uint64_t cluster_bytes =
        disk->pread(disk, &nh, sizeof(nh), partition->part_offset) == (int)sizeof(nh)
            ? ntfs_cluster_bytes(&nh)
            : 0;
    ntfs_volume *vol = ntfs_dir_volume(&dir_data);
    if (cluster_bytes != 0 && vol != nullptr) {
        uint64_t clusters = nh.sectors_nbr / nh.sectors_per_cluster;
        // Never past the partition, whatever the boot sector says.
        if (clusters > partition->part_size / cluster_bytes)
            clusters = partition->part_size / cluster_bytes;
        used_space_runs runs(list_search_space);
        // With no whole cluster to look at, the bitmap is not opened and the cluster size is still
        // returned.
        if (clusters == 0 || remove_marked_clusters(vol, partition, clusters, cluster_bytes, runs)) {
            runs.flush();
            result = (unsigned int)cluster_bytes;
        } else {
            // The result stays 0 here, so a bitmap that fails midway is reported like a volume
            // that did not open.
            runs.drop();
        }
    }
    // The volume came from dir_data, so this close follows its last use.
    dir_data.close(&dir_data);
    return result;
}
