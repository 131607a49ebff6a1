// fat_cluster.cpp - the cluster size of a FAT volume from the places of its directories.
#include "carve/fat_cluster.h"

#include <vector>

#include "core/log.h"
#include "disk/hdaccess.h"
#include "fs/fat_common.h"

namespace {

// One proposed layout. The pair (sectors_per_cluster, offset) is its identity: proposals that
// agree on both add votes to the same entry, and an entry is created with one vote.
struct candidate {
    unsigned int sectors_per_cluster;
    uint64_t offset; // sector of cluster 2
    unsigned int votes;
    // The outer loop of the vote takes i in rising order, so remembering just the latest voter is
    // enough to count each i once.
    unsigned int last_voter; // the first pair i that voted last
    unsigned long int clusters;
};

// A power of two has a single bit set, so s & (s - 1) clears it to 0: 8 & 7 is 0, but 24 & 23 is
// 16. Zero would pass that test too and is refused first, since the caller divides by s.
bool is_cluster_size(const uint64_t s) {
    return s != 0 && s <= 128 && (s & (s - 1)) == 0;
}

const char *kind_text(const upart_type_t kind) {
    switch (kind) {
    case UP_FAT12: return "FAT : 12\n";
    case UP_FAT16: return "FAT : 16\n";
    default: return "FAT : 32\n";
    }
}

const uint32_t WINDOW = 4194304;

} // namespace

upart_type_t no_of_cluster2part_type(const unsigned long int no_of_cluster) {
    if (no_of_cluster > 65524)
        return UP_FAT32;
    if (no_of_cluster < 4085)
        return UP_FAT12;
    return UP_FAT16;
}

int find_sectors_per_cluster_aux(const sector_cluster_t *sector_cluster,
                                 const unsigned int nbr_sector_cluster,
                                 unsigned int *sectors_per_cluster, uint64_t *offset,
                                 const int verbose, const uint64_t end_sector,
                                 const upart_type_t upart_type) {
    if (nbr_sector_cluster < 2)
        return 0;
    log_info("find_sectors_per_cluster_aux\n");
    std::vector<candidate> candidates;
    for (unsigned int i = 0; i + 1 < nbr_sector_cluster; i++) {
        const sector_cluster_t &a = sector_cluster[i];
        // Cluster numbers of data clusters start at 2.
        if (a.cluster < 2)
            continue;
        for (unsigned int j = i + 1; j < nbr_sector_cluster; j++) {
            const sector_cluster_t &b = sector_cluster[j];
            // Keeps both differences below positive: equal cluster numbers would divide by zero,
            // and a smaller sector would wrap the unsigned subtraction.
            if (!(a.cluster < b.cluster) || b.sector <= a.sector)
                continue;
            // Directories at sectors 1000 and 1080 naming clusters 5 and 15 give 80 / 10 = 8
            // sectors per cluster; cluster 2 then lies at 1000 - 3 * 8 = 976.
            const uint64_t s = (b.sector - a.sector) / (b.cluster - a.cluster);
            if (!is_cluster_size(s))
                continue;
            // Sectors between cluster 2 and a's cluster. If they reach back to sector 0 or beyond,
            // the proposal is dropped before the unsigned subtraction can wrap.
            const uint64_t before = (uint64_t)(a.cluster - 2) * s;
            if (before >= a.sector)
                continue;
            const uint64_t data_start = a.sector - before;
            const unsigned long int clusters =
                end_sector > data_start ? (unsigned long int)((end_sector - data_start) / s) : 0;
            const upart_type_t kind = no_of_cluster2part_type(clusters);
            if (verbose > 0) {
                log_info("sectors_per_cluster=%u offset=%lu nbr=%u ", (unsigned int)s,
                         (unsigned long)data_start, (unsigned int)clusters);
                log_info("%s", kind_text(kind));
            }
            // Tested before the vote is recorded, so a proposal of the wrong kind never competes
            // with the others.
            if (upart_type != UP_UNK && kind != upart_type)
                continue;
            bool known = false;
            for (candidate &c : candidates) {
                if (c.sectors_per_cluster == s && c.offset == data_start) {
                    if (c.last_voter != i) {
                        c.votes++;
                        c.last_voter = i;
                    }
                    known = true;
                    break;
                }
            }
            if (!known)
                candidates.push_back({(unsigned int)s, data_start, 1, i, clusters});
        }
    }
    // The vector no longer grows, so a pointer into it stays valid.
    const candidate *best = nullptr;
    for (const candidate &c : candidates)
        if (best == nullptr || c.votes > best->votes)
            best = &c;
    if (best == nullptr)
        return 0;
    *sectors_per_cluster = best->sectors_per_cluster;
    *offset = best->offset;
    log_info("Selected: sectors_per_cluster=%u, cluster 2 at sector %lu, nbr=%u\n",
             best->sectors_per_cluster, (unsigned long)best->offset, (unsigned int)best->clusters);
    return 1;
}

unsigned int collect_fat_directories(disk_t *disk, const uint64_t first, const uint64_t last,
                                     const unsigned int step, const uint64_t sector_base,
                                     sector_cluster_t *pairs, unsigned int count) {
    const unsigned int ss = disk->sector_size != 0 ? disk->sector_size : 512;
    // A step of 0 would never advance, and one larger than the window would never enter the inner
    // loop, leaving the position unchanged for ever.
    if (step == 0 || step > WINDOW || last < first)
        return count;
    std::vector<unsigned char> window(WINDOW);
    uint64_t at = first;
    while (count < SECTOR_CLUSTER_MAX && at <= last) {
        disk_pread_zero_filled(disk, window.data(), WINDOW, at);
        uint32_t in = 0;
        for (; in + step <= WINDOW && at + in <= last && count < SECTOR_CLUSTER_MAX; in += step) {
            const unsigned char *block = window.data() + in;
            if (block[0] != '.' || is_fat_directory(block) == 0)
                continue;
            const uint64_t sector = (at + in) / ss - sector_base;
            const uint32_t cluster =
                fat_get_cluster_from_entry((const struct msdos_dir_entry *)block);
            log_info("sector %lu, cluster %lu\n", (unsigned long)sector, (unsigned long)cluster);
            pairs[count++] = {sector, cluster};
        }
        // Resumes at the first block not examined. With a step of 512 a full window is 8192
        // blocks; with a step that does not divide the window, the leftover tail is read again.
        at += in;
    }
    return count;
}

// For 512 MiB there are at least 1024 clusters of 512 KiB, which implies FAT12: 512 + 1026 * 12 /
// 8 = 2051 bytes, or 4 whole sectors of 512.
uint64_t fat_skip_sectors(const uint64_t part_size, const unsigned int sector_size) {
    const uint64_t largest_cluster = 128 * 4096;
    const uint64_t clusters = part_size / largest_cluster;
    const upart_type_t kind = no_of_cluster2part_type((unsigned long int)clusters);
    const uint64_t bits = kind == UP_FAT12 ? 12 : kind == UP_FAT16 ? 16 : 32;
    const uint64_t system_area = 512 + (clusters + 2) * bits / 8;
    return system_area / (sector_size != 0 ? sector_size : 512);
}

int find_sectors_per_cluster(disk_t *disk, const partition_t *partition, const int verbose,
                             const int, const int, unsigned int *sectors_per_cluster,
                             uint64_t *offset, const upart_type_t upart_type) {
    const unsigned int ss = disk->sector_size != 0 ? disk->sector_size : 512;
    const uint64_t skip_sectors = fat_skip_sectors(partition->part_size, ss);
    const uint64_t skip_offset = skip_sectors * ss;
    log_verbose("find_sectors_per_cluster skip_sectors=%lu (skip_offset=%lu)\n",
                (unsigned long)skip_sectors, (unsigned long)skip_offset);
    // Also catches an empty partition, for which part_size - 1 below would wrap.
    if (partition->part_size <= skip_offset)
        return 0;
    sector_cluster_t pairs[SECTOR_CLUSTER_MAX];
    const unsigned int count = collect_fat_directories(
        disk, partition->part_offset + skip_offset, partition->part_offset + partition->part_size - 1,
        ss, partition->part_offset / ss, pairs, 0);
    // The pairs were taken relative to the partition's first sector, so the end is the partition's
    // length in sectors rather than a disk position.
    return find_sectors_per_cluster_aux(pairs, count, sectors_per_cluster, offset, verbose,
                                        partition->part_size / ss, upart_type);
}
