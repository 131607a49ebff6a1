// Cluster walks over chains that loop: a table in memory over a disk in memory, each
// cluster's bytes naming the cluster, so that what a walk gave tells which clusters it
// read and in which order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browse/fat_dir.h"
#include "memdisk.h"

namespace {

const uint32_t CLUSTER = 512;
const uint32_t LAST = 41; // data clusters 2 .. 41
const uint32_t END = 0x0FFFFFFF;

// The volume: allocation-table entries and the clusters in use.
struct table_volume {
    std::map<uint32_t, uint32_t> entries; // absent: 0
    std::vector<bool> in_use = std::vector<bool>(LAST + 1, false);
};

uint64_t offset_of(const void *, const uint32_t n) { return (uint64_t)(n - 2) * CLUSTER; }

uint32_t entry_of(disk_t *, const partition_t *, const void *volume, const uint32_t n) {
    const table_volume *v = (const table_volume *)volume;
    const auto it = v->entries.find(n);
    return it == v->entries.end() ? 0 : it->second;
}

bool in_use_of(disk_t *, const partition_t *, const void *volume, const uint32_t n) {
    return ((const table_volume *)volume)->in_use[n];
}

// No walk can give more bytes than the volume's clusters hold: a walk that goes round a
// loop fails the test at the first byte past that, and stops there (a refused piece ends
// the walk), where the size it is asked for (64 GiB) would keep it going.
const uint64_t VOLUME_BYTES = (uint64_t)(LAST - 1) * CLUSTER;

bool to_string(void *context, const char *data, const uint32_t length) {
    std::string *out = (std::string *)context;
    if (out->size() + length > VOLUME_BYTES) {
        ADD_FAILURE() << "a walk gave more than the volume's " << VOLUME_BYTES << " bytes";
        return false;
    }
    out->append(data, length);
    return true;
}

// The clusters a walk's bytes came from, in order.
std::vector<uint32_t> clusters_of(const std::string &bytes) {
    std::vector<uint32_t> out;
    for (size_t at = 0; at < bytes.size(); at += CLUSTER)
        out.push_back((uint8_t)bytes[at]);
    return out;
}

// A check that accepts any guess, as a weak format check would.
bool accept_all(void *, const uint64_t, candidate_source, void *) { return true; }

class Chains : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> bytes((size_t)(LAST - 1) * CLUSTER);
        for (uint32_t n = 2; n <= LAST; n++)
            memset(bytes.data() + offset_of(nullptr, n), (int)n, CLUSTER);
        disk_ = memdisk_new(bytes);
    }
    void TearDown() override { disk_->clean(disk_); }

    int walk(const uint32_t first, const uint64_t size, const walk_rules &rules,
             std::string &out, const bool bitmap = true) {
        cluster_space space = {CLUSTER, LAST, &volume_, offset_of, entry_of,
                               bitmap ? in_use_of : nullptr};
        partition_t partition;
        memset(&partition, 0, sizeof(partition));
        return walk_clusters(disk_, &partition, space, first, size, to_string, &out,
                             "cluster %u\n", rules);
    }

    disk_t *disk_ = nullptr;
    table_volume volume_;
};

TEST_F(Chains, NoWalkReadsAClusterTwiceNorPastTheVolume) {
    const uint64_t huge = 64ull << 30;
    walk_rules live;
    walk_rules kept_chain;
    kept_chain.deleted = true;
    kept_chain.chain = true;
    struct {
        const char *name;
        std::map<uint32_t, uint32_t> entries;
        const walk_rules *rules;
        uint32_t first;
        uint64_t size;
        std::vector<uint32_t> read;
        int result;
    } cases[] = {
        // A live file whose chain comes back to its first cluster, with a size far past
        // the volume: the loop's clusters once, then a failure.
        {"live loop", {{16, 17}, {17, 19}, {19, 16}}, &live, 16, huge, {16, 17, 19}, 1},
        // The same file of 3 clusters whose chain loops before its size: not whole.
        {"small live loop", {{16, 17}, {17, 16}}, &live, 16, 3 * CLUSTER, {16, 17}, 1},
        // A deleted file whose kept chain loops, its clusters free (exFAT as Windows
        // deletes).
        {"deleted loop", {{16, 17}, {17, 19}, {19, 16}}, &kept_chain, 16, huge, {16, 17, 19}, 1},
        {"small deleted loop", {{16, 17}, {17, 16}}, &kept_chain, 16, 3 * CLUSTER, {16, 17}, 1},
        // A chain that breaks off (an entry past the volume) is read on in order, which
        // leads back into the clusters it read: it ends before the first of them.
        {"broken chain read on in order", {{20, 10}, {10, 50}}, &live, 20, huge,
         {20, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 1},
        // A sound chain.
        {"sound chain", {{16, 30}, {30, 5}, {5, END}}, &live, 16, 3 * CLUSTER - 7, {16, 30, 5}, 0},
    };
    for (const auto &c : cases) {
        volume_.entries = c.entries;
        std::string out;
        EXPECT_EQ(walk(c.first, c.size, *c.rules, out), c.result) << c.name;
        EXPECT_EQ(clusters_of(out), c.read) << c.name;
    }
    // A live file in a row, its size far past the volume.
    walk_rules row;
    row.contiguous = true;
    std::string out;
    EXPECT_EQ(walk(30, huge, row, out), 1);
    EXPECT_EQ(out.size(), (uint64_t)(LAST - 30 + 1) * CLUSTER) << "a row ends with the volume";
}

TEST_F(Chains, AFileIsGivenAsFarAsItCouldBeRead) {
    // Clusters in a row are read together; a sector that fails inside such a run ends the
    // file there: the clusters before it and the sectors of its own cluster before it are
    // given, nothing after it (no zeros stand for what could not be read), and the file is
    // not whole. The same after a jump of the chain, at the last cluster and at the first,
    // on a disk of 128-byte sectors (four to a cluster) whose failed read gives nothing and
    // on one that gives the bytes before the failed sector.
    std::vector<uint8_t> bytes((size_t)(LAST - 1) * CLUSTER);
    for (uint32_t n = 2; n <= LAST; n++)
        memset(bytes.data() + offset_of(nullptr, n), (int)n, CLUSTER);
    disk_->clean(disk_);
    disk_ = memdisk_new(bytes, 128);
    struct {
        const char *name;
        std::map<uint32_t, uint32_t> entries;
        uint32_t first;
        uint32_t clusters;
        uint32_t bad;        // the cluster holding the failed sector
        uint32_t bad_sector; // its sector in that cluster (0 to 3)
        std::vector<uint32_t> whole; // the clusters given whole
    } cases[] = {
        {"in a row", {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, END}}, 10, 5, 12, 2, {10, 11}},
        {"after a jump", {{10, 11}, {11, 20}, {20, 21}, {21, END}}, 10, 4, 20, 0, {10, 11}},
        {"the last", {{10, 11}, {11, 12}, {12, END}}, 10, 3, 12, 3, {10, 11}},
        {"the first", {{10, 11}, {11, END}}, 10, 2, 10, 1, {}},
    };
    for (const memdisk_fail_mode mode : {MEMDISK_FAIL_WHOLE, MEMDISK_FAIL_SHORT}) {
        memdisk_set_fail_mode(disk_, mode);
        for (const auto &c : cases) {
            const std::string name = std::string(c.name) + (mode == MEMDISK_FAIL_SHORT ? ", short" : "");
            memdisk_clear_failures(disk_);
            memdisk_fail_sector(disk_, offset_of(nullptr, c.bad) / 128 + c.bad_sector);
            volume_.entries = c.entries;
            std::string out;
            walk_outcome why;
            walk_rules live;
            live.outcome = &why;
            EXPECT_EQ(walk(c.first, (uint64_t)c.clusters * CLUSTER, live, out), 1) << name;
            EXPECT_EQ(why.reason, NOT_WHOLE_READ_ERROR) << name;
            std::string expected;
            for (const uint32_t n : c.whole)
                expected.append(CLUSTER, (char)n);
            expected.append((size_t)c.bad_sector * 128, (char)c.bad);
            EXPECT_EQ(out, expected) << name;
        }
    }
    memdisk_clear_failures(disk_);
}

TEST_F(Chains, AContiguousDeletedFileMeetingAClusterInUseIsCutThere) {
    // A deleted file stored in clusters 10 to 13, whose cluster 12 a live file took.
    volume_.in_use[12] = true;
    walk_rules rules;
    rules.deleted = true;
    rules.contiguous = true;
    rules.guess.check = accept_all;
    std::string out;
    EXPECT_EQ(walk(10, 4 * CLUSTER, rules, out), 1);
    EXPECT_EQ(clusters_of(out), (std::vector<uint32_t>{10, 11}));
    // The same file with its chain gone (not stored contiguous) may be guessed past it.
    rules.contiguous = false;
    out.clear();
    EXPECT_EQ(walk(10, 4 * CLUSTER, rules, out), 0);
    EXPECT_EQ(clusters_of(out), (std::vector<uint32_t>{10, 11, 13, 14}));
}

} // namespace
