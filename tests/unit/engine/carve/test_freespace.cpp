// Free space of FAT, exFAT and NTFS volumes: the fixture volumes of mbr.img and of the
// mounted images, in memory, with chosen bytes of their boot sectors and tables damaged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "carve/exfatp.h"
#include "carve/fatp.h"
#include "carve/ntfsp.h"
#include "carve/quarnelo.h"
#include "disk/fnctdsk.h"
#include "fixtures.h"
#include "memdisk.h"

namespace {

// Runs the removal of used space over fixture volumes held in memory and checks which byte ranges
// stay in the search list. A test calls run(), which copies an image, lets a callback damage the
// copy, builds a disk and partition on it, fills list_ and returns what remove_used_space gave:
// the cluster size, or 0 for a refused volume. The lookup helpers read bytes_, base_, partition_
// and list_, so they mean something only after run(). Between two runs in one test comes reset(),
// because run() overwrites the pointers without freeing them. The last two tests build their own
// lists.
typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;

// The images are read once for all the cases.
const std::vector<uint8_t> &read_file(const std::string &path) {
    // Inserting into a std::map moves no element, so a reference returned earlier stays good as
    // more images are read. A file that can't be opened is kept as an empty vector, which run()
    // reports.
    static std::map<std::string, std::vector<uint8_t>> images;
    auto found = images.find(path);
    if (found == images.end()) {
        std::ifstream in(path, std::ios::binary);
        found = images.emplace(path, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}))
                    .first;
    }
    return found->second;
}

// Both numbers count 512-byte sectors and run() multiplies them: the FAT16 volume's start 2048
// becomes byte 1048576, and its 32768 sectors become 16 MiB.
struct Volume {
    const char *image;
    uint64_t start; // sector
    uint64_t sectors;
    upart_type_t kind;
};

// mbr.img's FAT16, FAT32 and FAT12 partitions, the exFAT and NTFS volumes with deletions.
const Volume FAT16{"mbr.img", 2048, 32768, UP_FAT16};
const Volume FAT32{"mbr.img", 34816, 139264, UP_FAT32};
const Volume FAT12{"mbr.img", 210944, 8192, UP_FAT12};
const Volume EXFAT{"exfat-deleted.img", 0, 16384, UP_EXFAT};
const Volume NTFS{"ntfs-deleted.img", 0, 16384, UP_NTFS};

class FreeSpace : public ::testing::Test {
protected:
    // The head must be a valid empty ring before the first reset(), which walks it to free the
    // ranges.
    void SetUp() override { INIT_MV_LIST_HEAD(&list_.list); }
    void TearDown() override { reset(); }
    // Can be called repeatedly, and before any run(): the head is made empty again and both
    // pointers go back to null, so nothing is freed twice.
    void reset() {
        free_list_search_space(&list_);
        INIT_MV_LIST_HEAD(&list_.list);
        free(partition_);
        if (disk_ != nullptr)
            disk_->clean(disk_);
        disk_ = nullptr;
        partition_ = nullptr;
    }
    // Loads the image, lets edit change its bytes, and computes the free space.
    unsigned int run(const Volume &v, void (*edit)(std::vector<uint8_t> &, uint64_t) = nullptr) {
        // A copy, so an edit damages this run only and not the cached image that the next case
        // starts from.
        bytes_ = read_file(fixture_path(v.image));
        EXPECT_FALSE(bytes_.empty()) << v.image;
        base_ = v.start * 512;
        if (edit != nullptr)
            edit(bytes_, base_);
        disk_ = memdisk_new(bytes_);
        partition_ = partition_new(nullptr);
        partition_->part_offset = base_;
        partition_->part_size = v.sectors * 512;
        partition_->upart_type = v.kind;
        // The list starts as one range over the whole partition, which is why offset and size are
        // set first; remove_used_space then cuts the used parts out of it.
        init_search_space(&list_, disk_, partition_);
        return remove_used_space(disk_, partition_, &list_);
    }
    Ranges ranges() const {
        Ranges out;
        struct mv_list_head *p;
        mv_list_for_each(p, &list_.list) {
            const alloc_data_t *r = mv_list_entry(p, alloc_data_t, list);
            out.emplace_back(r->start, r->end);
        }
        return out;
    }
    // Range ends are inclusive, so an offset equal to r.second still counts as free.
    bool free_at(uint64_t offset) const {
        for (const auto &r : ranges())
            if (r.first <= offset && offset <= r.second)
                return true;
        return false;
    }
    // Offset of the first occurrence of text inside the partition, or 0.
    uint64_t find(const char *text) const {
        const size_t n = strlen(text);
        // Only sector starts are compared, which is enough for text that opens a file, as a file's
        // data begins on a cluster boundary.
        for (uint64_t at = base_; at + n <= bytes_.size(); at += 512)
            if (memcmp(&bytes_[at], text, n) == 0)
                return at;
        return 0;
    }
    // Holds only for a single range with exactly the partition's bounds; the same bytes split over
    // two ranges would fail.
    bool whole() const {
        return ranges() == Ranges{{base_, base_ + partition_->part_size - 1}};
    }

    std::vector<uint8_t> bytes_;
    uint64_t base_ = 0;
    disk_t *disk_ = nullptr;
    partition_t *partition_ = nullptr;
    alloc_data_t list_;
};

const char *DELETED = "deleted long-name file, line 001";
const char *LIVE = "line 0001 of the big text file";

TEST_F(FreeSpace, DeletedDataStaysAndLiveDataGoesOnEveryKind) {
    for (const Volume *v : {&FAT12, &FAT16, &FAT32, &EXFAT, &NTFS}) {
        SCOPED_TRACE(v->image + std::to_string(v->kind));
        reset();
        const unsigned int size = run(*v);
        const uint8_t *boot = &bytes_[base_];
        // exFAT stores two shifts, so 9 and 3 give 1 << 12 = 4096. FAT and NTFS store bytes per
        // sector, low byte first, and sectors per cluster, so 512 and 8 give 4096 as well.
        const unsigned int expected = v->kind == UP_EXFAT
                                          ? 1u << (boot[108] + boot[109])
                                          : (boot[11] | boot[12] << 8) * boot[13];
        EXPECT_EQ(size, expected);
        // A text that is missing gives offset 0, which is not free on a volume starting further
        // on, so without these two assertions the check of the live data could pass without
        // testing anything.
        ASSERT_NE(find(DELETED), 0u);
        ASSERT_NE(find(LIVE), 0u);
        EXPECT_TRUE(free_at(find(DELETED)));
        EXPECT_FALSE(free_at(find(LIVE)));
        // The boot sector is never free (exFAT's boot region lies outside its clusters, which
        // are all that its bitmap describes).
        if (v->kind != UP_EXFAT) {
            EXPECT_FALSE(free_at(base_));
        }
    }
}

// memcpy copes with odd offsets such as 11. The bytes go in as the host orders them, which fits
// the little-endian fields on a little-endian machine.
void put16(std::vector<uint8_t> &b, uint64_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void put32(std::vector<uint8_t> &b, uint64_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// Damaged boot sectors: refused (0), no division by zero, no endless walk, nothing removed.
TEST_F(FreeSpace, DamagedBootSectorsAreRefused) {
    struct Case {
        const char *what;
        const Volume *volume;
        // A plain function pointer, so the lambdas below can't capture anything and get all they
        // need as arguments.
        void (*edit)(std::vector<uint8_t> &, uint64_t);
    };
    // Each edit breaks one field of an otherwise good volume. The large values overshoot the
    // partition: 0xFFFF sectors per FAT is 65535, against the 32768 sectors of the FAT16 volume.
    // Three sectors per cluster is no power of two, and root cluster 0 lies below 2, the first
    // valid cluster number.
    const Case cases[] = {
        {"fat spc 0", &FAT16, [](std::vector<uint8_t> &b, uint64_t at) { b[at + 13] = 0; }},
        {"fat bps 0", &FAT16, [](std::vector<uint8_t> &b, uint64_t at) { put16(b, at + 11, 0); }},
        {"fat no FAT", &FAT16, [](std::vector<uint8_t> &b, uint64_t at) { b[at + 16] = 0; }},
        {"fat data beyond end", &FAT16,
         [](std::vector<uint8_t> &b, uint64_t at) { put16(b, at + 22, 0xFFFF); }},
        {"fat32 total beyond partition", &FAT32,
         [](std::vector<uint8_t> &b, uint64_t at) { put32(b, at + 32, 0xFFFFFFF0); }},
        {"fat12 spc 3", &FAT12, [](std::vector<uint8_t> &b, uint64_t at) { b[at + 13] = 3; }},
        {"exfat shift", &EXFAT, [](std::vector<uint8_t> &b, uint64_t at) { b[at + 109] = 30; }},
        {"exfat heap beyond end", &EXFAT,
         [](std::vector<uint8_t> &b, uint64_t at) { put32(b, at + 88, 0x7FFFFFFF); }},
        {"exfat root cluster 0", &EXFAT,
         [](std::vector<uint8_t> &b, uint64_t at) { put32(b, at + 96, 0); }},
        {"ntfs spc 0", &NTFS, [](std::vector<uint8_t> &b, uint64_t at) { b[at + 13] = 0; }},
        {"ntfs signature", &NTFS, [](std::vector<uint8_t> &b, uint64_t at) { b[at + 3] = 'X'; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // Both halves of a refusal are needed: a volume given up halfway could return 0 and still
        // have lost ranges, which only whole() would show.
        EXPECT_EQ(run(*c.volume, c.edit), 0u);
        EXPECT_TRUE(whole());
    }
}

// An exFAT root directory without a bitmap entry leaves the search space whole.
TEST_F(FreeSpace, ExfatWithoutBitmapEntry) {
    EXPECT_EQ(run(EXFAT,
                  [](std::vector<uint8_t> &b, uint64_t at) {
                      const uint8_t *boot = &b[at];
                      const unsigned int ss = boot[108], cs = boot[108] + boot[109];
                      uint32_t heap, root;
                      memcpy(&heap, boot + 88, 4);
                      memcpy(&root, boot + 96, 4);
                      // The heap start counts sectors and cluster numbers begin at 2. With shifts
                      // 9 and 12, heap 4096 and root 5, the directory lies 4096 * 512 + 3 * 4096 =
                      // 2109440 bytes into the volume.
                      const uint64_t dir = at + ((uint64_t)heap << ss) +
                                           ((uint64_t)(root - 2) << cs);
                      // Entries are 32 bytes long. 0x81 marks an allocation bitmap in use; without
                      // its top bit the entry counts as unused, so the bitmap can't be found.
                      for (uint64_t e = dir; e < dir + (1u << cs); e += 32)
                          if (b[e] == 0x81)
                              b[e] = 0x01;
                  }),
              0u);
    EXPECT_TRUE(whole());
}

// A FAT32 entry with only its upper four bits set counts as free; on FAT16 an untouched
// volume keeps its free clusters.
TEST_F(FreeSpace, Fat32UpperBitsAreIgnored) {
    // Static, because a lambda passed as a plain function pointer can't capture a local variable
    // but can reach a static one.
    static uint64_t cluster_offset;
    run(FAT32, [](std::vector<uint8_t> &b, uint64_t at) {
        const uint8_t *boot = &b[at];
        const uint16_t reserved = boot[14] | boot[15] << 8;
        uint32_t fat_length;
        memcpy(&fat_length, boot + 36, 4);
        const uint64_t fat = at + reserved * 512ull;
        const uint64_t data = at + (reserved + 2ull * fat_length) * 512;
        // The last cluster is free on the fixture: mark it with the upper bits only.
        uint32_t total;
        memcpy(&total, boot + 32, 4);
        // Cluster numbers begin at 2, so the last is the count plus 1: 1000 sectors with data from
        // sector 200 and 8 per cluster make 100 clusters, numbered 2 to 101.
        const uint64_t last = (total - (data - at) / 512) / boot[13] + 1;
        uint32_t entry;
        memcpy(&entry, &b[fat + last * 4], 4);
        // A failed assertion leaves only the lambda; run() carries on with the unedited entry.
        ASSERT_EQ(entry, 0u);
        // FAT32 entries use 28 bits. Compared over all 32, this value would look like a used
        // cluster and its bytes would be removed.
        put32(b, fat + last * 4, 0xF0000000);
        cluster_offset = data + (last - 2) * boot[13] * 512ull;
    });
    EXPECT_TRUE(free_at(cluster_offset));
}

// Runs: consecutive clusters make one removal; a gap starts a new run.
TEST(FreeSpaceRuns, ConsecutiveClustersMakeOneRange) {
    alloc_data_t list;
    INIT_MV_LIST_HEAD(&list.list);
    alloc_data_t *r = static_cast<alloc_data_t *>(MALLOC(sizeof(alloc_data_t)));
    r->start = 0;
    r->end = 20 * 512 - 1;
    r->file_stat = nullptr;
    r->data = 1;
    mv_list_add_tail(&r->list, &list.list);
    {
        // The list is read only after this object is destroyed, so that the last run, cluster 14
        // with nothing after it to close it, has been removed by then.
        used_space_runs runs(&list);
        for (uint64_t c : {10, 11, 12, 14})
            runs.add(c * 512, 512);
    }
    Ranges got;
    struct mv_list_head *p;
    mv_list_for_each(p, &list.list) {
        const alloc_data_t *a = mv_list_entry(p, alloc_data_t, list);
        got.emplace_back(a->start, a->end);
    }
    // Clusters 10 to 12 cover bytes 5120 to 6655 and cluster 14 covers 7168 to 7679, so cluster 13
    // survives as a range of its own.
    EXPECT_EQ(got, (Ranges{{0, 10 * 512 - 1}, {13 * 512, 14 * 512 - 1}, {15 * 512, 20 * 512 - 1}}));
    free_list_search_space(&list);
}

TEST(FreeSpaceKinds, OtherKindsAreSearchedWhole) {
    disk_t *disk = memdisk_new_size(1 << 20);
    partition_t *partition = partition_new(nullptr);
    partition->part_size = 1 << 20;
    alloc_data_t list;
    INIT_MV_LIST_HEAD(&list.list);
    init_search_space(&list, disk, partition);
    // One list serves all three kinds, since each call must leave it as it was; a removal by any
    // of them shows in the checks below.
    for (upart_type_t kind : {UP_UNK, UP_EXT4, UP_HFSP}) {
        partition->upart_type = kind;
        EXPECT_EQ(remove_used_space(disk, partition, &list), 0u);
    }
    const alloc_data_t *only = mv_list_entry(list.list.next, alloc_data_t, list);
    EXPECT_EQ(only->start, 0u);
    EXPECT_EQ(only->end, (1u << 20) - 1);
    // The range's successor is the list head, so there is exactly one range.
    EXPECT_EQ(only->list.next, &list.list);
    free_list_search_space(&list);
    free(partition);
    disk->clean(disk);
}

} // namespace
