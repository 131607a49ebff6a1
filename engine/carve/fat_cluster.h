// fat_cluster.h - the cluster size of a FAT volume whose boot sector is lost, deduced from
// where its subdirectories lie: each directory cluster starts with a "." entry naming its
// own cluster number, so two of them give the sectors per cluster and the sector of
// cluster 2 (the start of the data area).
#pragma once

#include <cstdint>

#include "core/common.h"

// A directory found on the disk: the sector it starts at and the cluster its "." entry
// names.
typedef struct {
    uint64_t sector;
    uint32_t cluster;
} sector_cluster_t;

// At most this many directories take part in the vote.
#define SECTOR_CLUSTER_MAX 10

// The vote over n pairs (all sectors counted in one frame). Every two pairs i < j with
// cluster_i < cluster_j propose a cluster size s = (sector_j - sector_i) / (cluster_j -
// cluster_i) when s is a power of two up to 128 and cluster_i's data start, sector_i -
// (cluster_i - 2) * s, is above 0; a proposal counts once for each first pair i that makes
// it. end_sector is the sector just past the volume's end in the pairs' frame: each
// proposal implies (end_sector - data start) / s clusters and so a FAT kind, and one of
// another kind than upart_type (UP_UNK: any) is dropped. The proposal with the most votes
// wins (the first one on a tie): 1 with *sectors_per_cluster and *offset (the sector of
// cluster 2) set; 0 when there are fewer than 2 pairs or no proposal.
int find_sectors_per_cluster_aux(const sector_cluster_t *sector_cluster,
                                 const unsigned int nbr_sector_cluster,
                                 unsigned int *sectors_per_cluster, uint64_t *offset,
                                 const int verbose, const uint64_t end_sector,
                                 const upart_type_t upart_type);

// The same vote over the first directories of a partition, read sector by sector from the
// first sector that can lie in a data area of a FAT of the partition's size. Sectors and
// *offset count from the partition's start. dump_ind and interface are not used.
int find_sectors_per_cluster(disk_t *disk, const partition_t *partition, const int verbose,
                             const int dump_ind, const int interface,
                             unsigned int *sectors_per_cluster, uint64_t *offset,
                             const upart_type_t upart_type);

// Looks for directory clusters (a block starting with the "." and ".." entries) at every
// step bytes from first to last (disk bytes, last included), reading 4 MiB at a time, and
// appends them to pairs[count..] until SECTOR_CLUSTER_MAX pairs are held; sectors count
// from sector_base. Returns the new count.
unsigned int collect_fat_directories(disk_t *disk, const uint64_t first, const uint64_t last,
                                     const unsigned int step, const uint64_t sector_base,
                                     sector_cluster_t *pairs, unsigned int count);

// The FAT kind a cluster count implies: UP_FAT12 below 4085, UP_FAT32 above 65524,
// UP_FAT16 between.
upart_type_t no_of_cluster2part_type(const unsigned long int no_of_cluster);

// Sectors the system area of any FAT on a volume of part_size bytes takes at least: one
// reserved sector and one table for the fewest clusters (the largest cluster size), in
// sectors of sector_size bytes, rounded down. No directory can start before it.
uint64_t fat_skip_sectors(const uint64_t part_size, const unsigned int sector_size);
