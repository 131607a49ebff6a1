// exfatp.cpp - free space of an exFAT volume.
#include "carve/exfatp.h"

#include <cstring>
#include <vector>

#include "browse/exfat_dir.h"
#include "carve/fatp.h"
#include "core/log.h"
#include "fs/exfat.h"
#include "fs/fs_bytes.h"

namespace {

// Finds the clusters an exFAT volume has in use and passes their byte ranges to a used_space_runs
// object built on the caller's search list. The boot sector is checked first, then the root
// directory gives the start of the allocation bitmap, and the bitmap is read cluster by cluster
// along its FAT chain. The result is the cluster size in bytes, or 0 on failure.
const unsigned char EXFAT_ENTRY_BITMAP = 0x81;

// The clusters the volume can hold inside its partition, at most what the boot sector
// says; 0 when the heap starts beyond the partition.
uint64_t usable_clusters(const partition_t *partition, const struct exfat_super_block *eh) {
    const uint64_t heap = (uint64_t)eh->clus_blocknr << eh->blocksize_bits;
    // Without this test the unsigned subtraction below would wrap to a huge size.
    if (heap >= partition->part_size)
        return 0;
    // The shift drops a partial last cluster: 8 MiB past the heap start with 4096-byte clusters
    // gives 2048.
    const uint64_t fit =
        (partition->part_size - heap) >> (eh->blocksize_bits + eh->block_per_clus_bits);
    return fit < eh->total_clusters ? fit : eh->total_clusters;
}

} // namespace

unsigned int exfat_remove_used_space(disk_t *disk, const partition_t *partition,
                                     alloc_data_t *list_search_space) {
    struct exfat_super_block eh;
    if (disk->pread(disk, &eh, sizeof(eh), partition->part_offset) != (int)sizeof(eh)) {
        log_error("Can't read exFAT boot sector.\n");
        return 0;
    }
    // The shifts decide every division and allocation below: a damaged boot sector is
    // refused here instead of being followed.
    if (test_exFAT(&eh) != 0 || !exfat_shifts_valid(&eh)) {
        log_error("exFAT: damaged boot sector.\n");
        return 0;
    }
    const uint64_t clusters = usable_clusters(partition, &eh);
    // Cluster numbers start at 2, so the last valid one is clusters + 1: 100 clusters are numbered
    // 2 to 101.
    if (clusters == 0 || eh.rootdir_clusnr < 2 || eh.rootdir_clusnr > clusters + 1) {
        log_error("exFAT: damaged boot sector.\n");
        return 0;
    }
    const uint32_t cluster_bytes = 1u << (eh.blocksize_bits + eh.block_per_clus_bits);
    std::vector<unsigned char> buffer(cluster_bytes);
    if (exfat_read_cluster(disk, partition, &eh, buffer.data(), eh.rootdir_clusnr) !=
        (int)cluster_bytes) {
        log_error("exFAT: Can't root directory cluster.\n");
        return 0;
    }
    uint32_t bitmap_cluster = 0;
    // Steps through the root's first cluster in 32-byte entries; the bitmap's first cluster number
    // is at byte 20 of its entry.
    for (uint32_t at = 0; at + 32 <= cluster_bytes; at += 32) {
        if (buffer[at] == EXFAT_ENTRY_BITMAP) {
            bitmap_cluster = fs_le32(buffer.data(), at + 20);
            break;
        }
    }
    if (bitmap_cluster == 0) {
        log_error("exFAT: Can't find bitmap.\n");
        return 0;
    }
    log_info("exfat_remove_used_space\n");
    const uint64_t fat_offset = (uint64_t)eh.fat_blocknr << eh.blocksize_bits;
    // With 4096-byte clusters, one bitmap cluster covers 32768 clusters, so the next is loaded at
    // n = 32770.
    const uint64_t bits_per_cluster = (uint64_t)cluster_bytes * 8;
    used_space_runs runs(list_search_space);
    uint32_t current = 0;
    for (uint64_t n = 2; n <= clusters + 1; n++) {
        const uint64_t b = (n - 2) % bits_per_cluster;
        if (b == 0) {
            // The first bitmap cluster, then the next one of its chain.
            current = current == 0 ? bitmap_cluster
                                   : exfat_get_next_cluster(disk, partition, fat_offset, current);
            // The range is tested before the read, so a broken chain ends here instead of leading
            // outside the heap.
            if (current < 2 || current > clusters + 1 ||
                exfat_read_cluster(disk, partition, &eh, buffer.data(), current) !=
                    (int)cluster_bytes) {
                log_error("exFAT: Can't read bitmap.\n");
                // Ranges gathered so far are still flushed, although the 0 reports failure.
                runs.flush();
                return 0;
            }
        }
        // Bits count from the lowest in each byte: cluster 12 has b = 10, which is bit 2 of byte
        // 1.
        if ((buffer[b / 8] >> (b % 8)) & 1)
            runs.add(partition->part_offset + exfat_cluster_to_offset(&eh, (unsigned int)n),
                     cluster_bytes);
    }
    runs.flush();
    return cluster_bytes;
}
