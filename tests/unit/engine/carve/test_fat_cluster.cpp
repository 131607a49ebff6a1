// The cluster-size vote over (sector, cluster) pairs of directories, and the FAT kind a
// cluster count implies.
#include <gtest/gtest.h>

#include <vector>

#include "carve/fat_cluster.h"

namespace {

struct VoteCase {
    const char *what;
    std::vector<sector_cluster_t> pairs;
    uint64_t end_sector;
    upart_type_t kind;
    int found;
    unsigned int sectors_per_cluster;
    uint64_t offset;
};

// Directories of a volume with 4 sectors per cluster and cluster 2 at sector 100, and of
// one with 64 sectors per cluster and cluster 2 at sector 488.
const sector_cluster_t A{104, 3}, B{108, 4}, C{112, 5};
const sector_cluster_t Y1{1000, 10}, Y2{1064, 11};

TEST(FatClusterVote, Table) {
    const std::vector<VoteCase> cases = {
        {"no pair", {}, 1000, UP_UNK, 0, 0, 0},
        {"one pair", {A}, 1000, UP_UNK, 0, 0, 0},
        {"two directories", {A, B}, 1000, UP_UNK, 1, 4, 100},
        // R (2 sectors per cluster) comes first with one vote; the three directories of
        // the 4-sector volume give two (first pairs A and B).
        {"clear winner", {{1000, 20}, {1004, 22}, A, B, C}, 100000, UP_UNK, 1, 4, 100},
        {"tie: first", {A, B, {2000, 10}, {2002, 11}}, 100000, UP_UNK, 1, 4, 100},
        {"tie: first, other order", {{2000, 10}, {2002, 11}, A, B}, 100000, UP_UNK, 1, 2, 1984},
        // A with B and A with C propose the same, from one first pair: one vote, as many
        // as R's; B with C (5 sectors per cluster) proposes nothing.
        {"one vote per first pair", {{5000, 100}, {5002, 101}, {100, 2}, {104, 3}, {109, 4}},
         100000, UP_UNK, 1, 2, 4804},
        // With the volume ending at sector 300000 the 4-sector proposal means 74975
        // clusters (FAT32) and the 64-sector one 4679 (FAT16). A with Y1 would give 128
        // sectors per cluster, but cluster 3 would then lie before the disk's start.
        {"any kind", {A, B, C, Y1, Y2}, 300000, UP_UNK, 1, 4, 100},
        {"FAT32 only", {A, B, C, Y1, Y2}, 300000, UP_FAT32, 1, 4, 100},
        {"FAT16 only", {A, B, C, Y1, Y2}, 300000, UP_FAT16, 1, 64, 488},
        {"FAT12 only", {A, B, C, Y1, Y2}, 300000, UP_FAT12, 0, 0, 0},
        {"3 sectors per cluster", {{100, 2}, {103, 3}}, 1000, UP_UNK, 0, 0, 0},
        {"256 sectors per cluster", {{100, 2}, {356, 3}}, 100000, UP_UNK, 0, 0, 0},
        {"data start at sector 0", {{8, 4}, {12, 5}}, 1000, UP_UNK, 0, 0, 0},
        {"data start at sector 1", {{9, 4}, {13, 5}}, 1000, UP_UNK, 1, 4, 1},
        {"clusters going down", {{100, 5}, {104, 3}}, 1000, UP_UNK, 0, 0, 0},
        {"cluster 1 is no data cluster", {{100, 1}, {104, 2}}, 1000, UP_UNK, 0, 0, 0},
    };
    for (const VoteCase &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned int spc = 0;
        uint64_t offset = 0;
        EXPECT_EQ(find_sectors_per_cluster_aux(c.pairs.data(), (unsigned int)c.pairs.size(), &spc,
                                               &offset, 1, c.end_sector, c.kind),
                  c.found);
        if (c.found != 0) {
            EXPECT_EQ(spc, c.sectors_per_cluster);
            EXPECT_EQ(offset, c.offset);
        }
    }
}

TEST(FatClusterVote, KindOfClusterCount) {
    EXPECT_EQ(no_of_cluster2part_type(0), UP_FAT12);
    EXPECT_EQ(no_of_cluster2part_type(4084), UP_FAT12);
    EXPECT_EQ(no_of_cluster2part_type(4085), UP_FAT16);
    EXPECT_EQ(no_of_cluster2part_type(65524), UP_FAT16);
    EXPECT_EQ(no_of_cluster2part_type(65525), UP_FAT32);
}

TEST(FatClusterVote, SkipStaysBeforeTheSmallestDataArea) {
    // A small volume: only the boot sector. 1 TiB: one 32-bit table for 512 KiB clusters.
    EXPECT_EQ(fat_skip_sectors(16 << 20, 512), 1u);
    const uint64_t tib = 1ull << 40;
    EXPECT_EQ(fat_skip_sectors(tib, 512), (512 + (tib / 524288 + 2) * 4) / 512);
    EXPECT_EQ(fat_skip_sectors(tib, 4096), (512 + (tib / 524288 + 2) * 4) / 4096);
}

} // namespace
