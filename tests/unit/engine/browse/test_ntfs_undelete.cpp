// The NTFS undelete engine: the parent-path hash map, the device operations over a disk
// record, and the scan, result, listing and content reads over the committed fixture
// volume (tests/fixtures/ntfs-undelete.img.xz) held in an in-memory disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "browse/ntfs_dir.h"
#include "browse/ntfs_io.h"
#include "browse/ntfs_utl.h"
#include "browse/ntfs_vaz.h"
#include "browse/velto_hashmap.h"
#include "browse/velto_ntfs_undelete.h"
#include "core/velto_session.h"
#include "fixtures.h"
#include "memdisk.h"

namespace {

// ---------------------------------------------------------------------------------------
// Hash map
// ---------------------------------------------------------------------------------------

TEST(NtfsHashmap, PutGetIterateAndGrowth) {
    map_t map = velto_hashmap_new();
    ASSERT_NE(map, nullptr);
    int a = 1, b = 2;
    any_t value = &a;
    // No map: -3 and the value argument untouched; an absent key: -3 and NULL.
    EXPECT_EQ(velto_hashmap_get(nullptr, 1, &value), MAP_MISSING);
    EXPECT_EQ(value, &a);
    EXPECT_EQ(velto_hashmap_get(map, 1, &value), MAP_MISSING);
    EXPECT_EQ(value, nullptr);
    // The same key twice: one slot, the second value, a length of 2.
    EXPECT_EQ(velto_hashmap_put(map, 7, &a), MAP_OK);
    EXPECT_EQ(velto_hashmap_put(map, 7, &b), MAP_OK);
    EXPECT_EQ(velto_hashmap_get(map, 7, &value), MAP_OK);
    EXPECT_EQ(value, &b);
    EXPECT_EQ(velto_hashmap_length(map), 2);
    EXPECT_EQ(velto_hashmap_remove(map, 7), MAP_OK);
    EXPECT_EQ(velto_hashmap_remove(map, 7), MAP_MISSING);
    // The key's text is "%d" and its CRC-32 is the reflected one started at 0 without a
    // final complement: 4294967295 hashes as the text "-1", 1 and 10 as their digits.
    EXPECT_EQ(crc32(4294967295u), 0x71F45AD5u);
    EXPECT_EQ(crc32(1), 0x51DE003Au);
    EXPECT_EQ(crc32(10), 0xE084371Eu);
    // Keys until the table doubles: long before it is half full, eight taken probes
    // make it grow, and every key is still found afterwards.
    hashmap_map *m = static_cast<hashmap_map *>(map);
    uint32_t key = 100;
    while (m->table_size == VELTO_HASHMAP_INITIAL_SIZE) {
        int *v = static_cast<int *>(malloc(sizeof(int)));
        *v = static_cast<int>(key);
        ASSERT_EQ(velto_hashmap_put(map, key, v), MAP_OK);
        key++;
    }
    EXPECT_EQ(m->table_size, 2 * VELTO_HASHMAP_INITIAL_SIZE);
    EXPECT_LT(static_cast<int>(key - 100), VELTO_HASHMAP_INITIAL_SIZE / 2);
    for (uint32_t k = 100; k < key; k++) {
        ASSERT_EQ(velto_hashmap_get(map, k, &value), MAP_OK) << k;
        ASSERT_EQ(*static_cast<int *>(value), static_cast<int>(k));
    }
    // iterate frees the values: the keys stay with NULL values.
    EXPECT_EQ(velto_hashmap_iterate(map), MAP_OK);
    EXPECT_EQ(velto_hashmap_get(map, 100, &value), MAP_OK);
    EXPECT_EQ(value, nullptr);
    velto_hashmap_free(map);
    EXPECT_EQ(velto_hashmap_iterate(nullptr), MAP_MISSING);
    EXPECT_EQ(velto_hashmap_length(nullptr), 0);
}

// ---------------------------------------------------------------------------------------
// Device operations
// ---------------------------------------------------------------------------------------

TEST(NtfsDevice, OpenCloseSeekReadWrite) {
    disk_t *disk = memdisk_new_size(64 * 1024);
    partition_t partition;
    memset(&partition, 0, sizeof(partition));
    partition.part_offset = 4096;
    partition.part_size = 32 * 1024;
    memdisk_of(disk)->bytes[4096 + 512] = 0x5A;
    my_data_t data{disk, &partition, 0, nullptr};
    struct ntfs_device *dev = ntfs_device_alloc("/", 0, &ntfs_device_marvolin_io_ops, &data);
    ASSERT_NE(dev, nullptr);
    struct ntfs_device_operations *ops = dev->d_ops;

    EXPECT_EQ(ops->close(dev), -1);
    EXPECT_EQ(errno, EBADF);
    ASSERT_EQ(ops->open(dev, O_RDONLY), 0);
    EXPECT_TRUE(NDevReadOnly(dev));
    EXPECT_EQ(ops->open(dev, O_RDONLY), -1);
    EXPECT_EQ(errno, EBUSY);

    EXPECT_EQ(ops->seek(dev, 512, SEEK_SET), 512);
    EXPECT_EQ(ops->seek(dev, 512, SEEK_CUR), 1024);
    EXPECT_EQ(ops->seek(dev, 77, 12345), 1024); // an unknown whence keeps the place
    EXPECT_EQ(ops->seek(dev, -512, SEEK_END), 32 * 1024 - 512);

    unsigned char sector[512];
    ops->seek(dev, 512, SEEK_SET);
    EXPECT_EQ(ops->read(dev, sector, 512), 512);
    EXPECT_EQ(sector[0], 0x5A); // partition offset added
    EXPECT_EQ(ops->seek(dev, 0, SEEK_CUR), 1024);
    // A short read of the disk: 0, and the position stays.
    ops->seek(dev, 64 * 1024 - 4096 - 256, SEEK_SET);
    EXPECT_EQ(ops->read(dev, sector, 512), 0);
    EXPECT_EQ(ops->seek(dev, 0, SEEK_CUR), 64 * 1024 - 4096 - 256);
    EXPECT_EQ(ops->pread(dev, sector, 512, 512), 512);

    // A device opened read-only never writes to its disk.
    memdisk_reset_counters(disk);
    EXPECT_EQ(ops->pwrite(dev, sector, 512, 0), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(ops->write(dev, sector, 512), 0);
    EXPECT_EQ(memdisk_of(disk)->write_calls, 0u);

    EXPECT_EQ(ops->stat(dev, nullptr), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(ops->ioctl(dev, 0, nullptr), -1);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(ops->close(dev), 0);
    EXPECT_EQ(ntfs_device_free(dev), 0);
    disk->clean(disk);
}

// ---------------------------------------------------------------------------------------
// Scan, result and content over the fixture volume
// ---------------------------------------------------------------------------------------

// A committed volume of tests/fixtures, unpacked (name with its ".xz").
std::vector<uint8_t> fixture_volume(const std::string &name = "ntfs-undelete.img.xz") {
    return committed_image(name.substr(0, name.size() - 3));
}

class NtfsScan : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::vector<uint8_t> bytes = fixture_volume();
        ASSERT_EQ(bytes.size(), 8u * 1024 * 1024) << "tests/fixtures/ntfs-undelete.img.xz";
        open(bytes);
    }
    // Holds the volume as the session's scanned disk and partition.
    void open(const std::vector<uint8_t> &bytes) {
        disk = memdisk_new(bytes);
        memset(&partition, 0, sizeof(partition));
        partition.part_size = bytes.size();
        partition.upart_type = UP_NTFS;
        global_vaz_velto_session = new_velto_session();
        global_vaz_velto_session->scanned_disk = disk;
        global_vaz_velto_session->scanned_partition = &partition;
    }
    void TearDown() override {
        free_velto_session(global_vaz_velto_session);
        global_vaz_velto_session = nullptr;
        disk->clean(disk);
    }
    const velto_ntfs_undelete_result_t *result() const {
        EXPECT_EQ(global_vaz_velto_session->result_type, VELTO_RESULT_NTFS_UNDELETE);
        return static_cast<const velto_ntfs_undelete_result_t *>(global_vaz_velto_session->result);
    }
    std::vector<velto_path_t> listing() {
        std::vector<velto_path_t> paths(4000);
        velto_incident_t incident;
        paths.resize(list_scanned_ntfs_files(paths.data(), 0, 4000, &incident, result()));
        return paths;
    }
    uint32_t number_of(const std::string &name) {
        for (const velto_path_t &p : listing())
            if (name == p.path_fullname)
                return p.path_no;
        ADD_FAILURE() << name;
        return 0;
    }

    disk_t *disk = nullptr;
    partition_t partition;
};

TEST_F(NtfsScan, ScanListsAndReplacesItsResult) {
    ASSERT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_OK);
    const std::vector<velto_path_t> first = listing();
    EXPECT_EQ(first.size(), 1508u);
    EXPECT_EQ(velto_session_get_result_num(global_vaz_velto_session), 1508u);
    std::set<std::string> names;
    for (const velto_path_t &p : first)
        names.insert(p.path_fullname);
    for (const char *name : {"resident.txt", "single.bin", "fragmented.bin", "gone/a.txt",
                             "gone/inner/b.bin", "withstream.txt", "withstream.txt:info",
                             "résumé 文档.txt", "many/f1500.txt"})
        EXPECT_EQ(names.count(name), 1u) << name;
    // A second scan frees the first result and installs an equal one.
    ASSERT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_OK);
    EXPECT_EQ(listing().size(), first.size());
    // No read ever wrote to the disk.
    EXPECT_EQ(memdisk_of(disk)->write_calls, 0u);
}

TEST_F(NtfsScan, StopBeforeTheFirstStepStoresAnEmptyResult) {
    set_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP);
    ASSERT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_OK);
    ASSERT_NE(result(), nullptr);
    EXPECT_EQ(result()->file_num, 0u);
    EXPECT_TRUE(listing().empty());
}

TEST_F(NtfsScan, NotAnNtfsVolumeStoresNoResult) {
    memset(memdisk_of(disk)->bytes.data(), 0, 512);
    memset(memdisk_of(disk)->bytes.data() + memdisk_of(disk)->bytes.size() - 512, 0, 512);
    EXPECT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_EIO);
    EXPECT_EQ(global_vaz_velto_session->result, nullptr);
}

// Volumes whose freed record 64 ("deleted.txt", resident "hello\n") was damaged as a fuzzer
// found, and further damage to that record: the scan ends with a result, and what can be
// trusted of the record is still listed and read.
class HostileNtfsScan : public NtfsScan {
protected:
    // Each case opens and closes its own volume (a failed one is closed here).
    void SetUp() override {}
    void TearDown() override {
        if (disk != nullptr)
            close();
    }
    void close() {
        NtfsScan::TearDown();
        disk = nullptr;
    }
};

TEST_F(HostileNtfsScan, DamagedRecordsEndCleanly) {
    const size_t record = 0x14000; // record 64 in the volume
    struct Patch {
        size_t offset; // in the record
        std::vector<uint8_t> bytes;
    };
    struct Case {
        const char *image;
        std::vector<Patch> patches;
        bool listed;
        const char *name; // NULL: not checked
    } cases[] = {
        // $STANDARD_INFORMATION's name one character past its end: that attribute is
        // dropped, the file keeps its name and data.
        {"ntfs-attr-name-past-end.img.xz", {}, true, "deleted.txt"},
        // A name space (8) and file attributes (0xFFFFFF1F) no enumeration knows.
        {"ntfs-enum-name-type.img.xz", {}, true, nullptr},
        {"ntfs-enum-file-attributes.img.xz", {}, true, "deleted.txt"},
        // A creation time of 0x8000000000000000.
        {"ntfs-time-overflow.img.xz", {}, true, "deleted.txt"},
        // $AttrDef past the volume's end: the library's mount fails, the fallback reads.
        {"ntfs-attrdef-unreadable.img.xz", {}, true, "deleted.txt"},
        // $FILE_NAME's name past its end: the name goes, the data is listed by number.
        {"ntfs-time-overflow.img.xz", {{0x80 + 9, {1, 112, 0}}}, true, "inode_64"},
        // The only $DATA named past its end: nothing left to read.
        {"ntfs-time-overflow.img.xz", {{0x158 + 9, {1, 32, 0}}}, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.image) + (c.patches.empty() ? "" : " patched"));
        std::vector<uint8_t> bytes = fixture_volume(std::string("hostile/") + c.image);
        ASSERT_EQ(bytes.size(), 1536u * 1024);
        for (const Patch &p : c.patches)
            std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + record + p.offset);
        open(bytes);
        ASSERT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_OK);
        const std::vector<velto_path_t> paths = listing();
        ASSERT_EQ(paths.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            if (c.name != nullptr) {
                EXPECT_STREQ(paths[0].path_fullname, c.name);
            }
            char buffer[4096];
            velto_incident_t incident;
            const uint32_t got = undelete_scanned_ntfs_file_to_buffer(
                paths[0].path_no, buffer, sizeof(buffer), &incident, result());
            EXPECT_EQ(std::string(buffer, got), "hello\n");
        }
        close();
    }
}

TEST_F(NtfsScan, ContentReads) {
    ASSERT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_OK);
    std::vector<char> buffer(65536);
    velto_incident_t incident;
    struct Case {
        const char *name;
        uint32_t size;      // buffer size given
        uint32_t expected;  // bytes placed
        int code;
    } cases[] = {
        {"resident.txt", 65536, 300, 0},
        {"resident.txt", 299, 0, -100},       // a resident value that does not fit
        {"fragmented.bin", 65536, 11192, 0},  // three runs, cut to the data size
        {"fragmented.bin", 8192, 0, -100},    // room for two of its three clusters
        {"withstream.txt:info", 65536, 5200, 0}, // every stream of the record
    };
    for (const Case &c : cases) {
        const uint32_t got = undelete_scanned_ntfs_file_to_buffer(number_of(c.name), buffer.data(),
                                                                  c.size, &incident, result());
        EXPECT_EQ(got, c.expected) << c.name << " in " << c.size;
        EXPECT_EQ(incident.error_code, c.code) << c.name << " in " << c.size;
        if (c.code == -100) {
            EXPECT_STREQ(incident.error_message, "buff is insufficient");
        }
    }
    undelete_scanned_ntfs_file_to_buffer(99999, buffer.data(), 65536, &incident, result());
    EXPECT_EQ(incident.error_code, -1);
}

TEST_F(NtfsScan, RecoverablePercentage) {
    ASSERT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_OK);
    ntfs_volume *vol = ntfs_dir_volume(result()->dir_data);
    ASSERT_NE(vol, nullptr);
    // A run of 100 clusters in use and one of 100 free ones.
    auto find_run = [vol](bool in_use) {
        for (s64 lcn = 0; lcn + 100 <= vol->nr_clusters; lcn++) {
            bool all = true;
            for (s64 i = 0; i < 100 && all; i++)
                all = (utils_cluster_in_use(vol, lcn + i) != 0) == in_use;
            if (all)
                return lcn;
        }
        return static_cast<s64>(-1);
    };
    const s64 used_start = find_run(true);
    const s64 free_start = find_run(false);
    ASSERT_GE(used_start, 0);
    ASSERT_GE(free_start, 0);
    struct Case {
        s64 in_use, free_clusters;
        unsigned int percent;
    } cases[] = {
        {1, 100, 99}, {50, 50, 50}, {99, 1, 1}, {100, 1, 1}, {10, 0, 0}, {0, 10, 100},
    };
    for (const Case &c : cases) {
        ufile file;
        memset(&file, 0, sizeof(file));
        INIT_MV_LIST_HEAD(&file.name);
        INIT_MV_LIST_HEAD(&file.data);
        data d;
        memset(&d, 0, sizeof(d));
        runlist_element runs[3];
        int n = 0;
        if (c.in_use > 0)
            runs[n++] = {0, used_start, c.in_use};
        if (c.free_clusters > 0)
            runs[n++] = {c.in_use, free_start, c.free_clusters};
        runs[n] = {c.in_use + c.free_clusters, LCN_ENOENT, 0};
        d.runlist = runs;
        mv_list_add_tail(&d.list, &file.data);
        EXPECT_EQ(calc_percentage(&file, vol), c.percent) << c.in_use << "/" << c.free_clusters;
    }
}

} // namespace

namespace {

// The directory reader: the root of the fixture lists its live files, "." and "..", no
// metadata file; a copied entry lands under local_dir with the entry's bytes.
TEST_F(NtfsScan, DirectoryReaderListsAndCopies) {
    dir_data_t dir;
    memset(&dir, 0, sizeof(dir));
    ASSERT_EQ(dir_partition_ntfs_init(disk, &partition, &dir, 0), DIR_PART_OK);
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    ASSERT_EQ(dir.get_dir(disk, &partition, &dir, FILE_root, &list), 0);
    std::vector<std::string> names;
    const file_info_t *live = nullptr;
    struct mv_list_head *item;
    mv_list_for_each(item, &list) {
        const file_info_t *f = mv_list_entry(item, file_info_t, list);
        names.push_back(f->name);
        if (std::string(f->name) == "live-copy.txt")
            live = f;
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "live-copy.txt", "spacer1.bin",
                                               "spacer2.bin"}));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->st_mode, 0x8124u);
    EXPECT_EQ(live->st_size, 300u);

    char target[] = "/tmp/vtmv-ntfs-copy-XXXXXX";
    ASSERT_NE(mkdtemp(target), nullptr);
    dir.local_dir = target;
    strcpy(dir.current_directory, "/live-copy.txt");
    EXPECT_EQ(dir.copy_file(disk, &partition, &dir, live), 0);
    const std::string copied = std::string(target) + "/live-copy.txt";
    FILE *in = fopen(copied.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<char> bytes(1000);
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), in), 300u);
    fclose(in);
    std::remove(copied.c_str());
    rmdir(target);
    delete_list_file(&list);
    dir.close(&dir);
}

} // namespace

namespace {

// The cluster-bitmap cache belongs to one volume: asking two volumes in turn gives each
// its own bits.
TEST_F(NtfsScan, BitmapCacheIsPerVolume) {
    const char *fixtures = getenv("VTMV_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    FILE *in = fopen((std::string(fixtures) + "/ntfs-whole.img").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> other(8u * 1024 * 1024);
    other.resize(fread(other.data(), 1, other.size(), in));
    fclose(in);
    disk_t *disk2 = memdisk_new(other);
    partition_t partition2 = partition;
    partition2.part_size = other.size();
    dir_data_t a, b;
    memset(&a, 0, sizeof(a));
    memset(&b, 0, sizeof(b));
    ASSERT_EQ(dir_partition_ntfs_init(disk, &partition, &a, 0), DIR_PART_OK);
    ASSERT_EQ(dir_partition_ntfs_init(disk2, &partition2, &b, 0), DIR_PART_OK);
    ntfs_volume *va = ntfs_dir_volume(&a), *vb = ntfs_dir_volume(&b);
    const s64 clusters = va->nr_clusters < vb->nr_clusters ? va->nr_clusters : vb->nr_clusters;
    std::vector<int> alone_a, alone_b;
    for (s64 lcn = 0; lcn < clusters; lcn++)
        alone_a.push_back(utils_cluster_in_use(va, lcn) != 0);
    for (s64 lcn = 0; lcn < clusters; lcn++)
        alone_b.push_back(utils_cluster_in_use(vb, lcn) != 0);
    ASSERT_NE(alone_a, alone_b);
    for (s64 lcn = 0; lcn < clusters; lcn++) {
        ASSERT_EQ(utils_cluster_in_use(va, lcn) != 0, alone_a[lcn]) << lcn;
        ASSERT_EQ(utils_cluster_in_use(vb, lcn) != 0, alone_b[lcn]) << lcn;
    }
    a.close(&a);
    b.close(&b);
    disk2->clean(disk2);
}

// The range questions answer as the cluster-by-cluster one does, from any cluster and for
// any length, up to and past the volume's end (where no cluster is free).
TEST_F(NtfsScan, ClusterRangesAgreeWithTheBitmap) {
    ASSERT_EQ(ntfs_undelete_part(disk, &partition, 0, nullptr), DIR_PART_OK);
    ntfs_volume *vol = ntfs_dir_volume(result()->dir_data);
    ASSERT_NE(vol, nullptr);
    const s64 clusters = vol->nr_clusters;
    std::vector<bool> free_bit;
    for (s64 lcn = 0; lcn < clusters; lcn++)
        free_bit.push_back(utils_cluster_in_use(vol, lcn) == 0);
    ASSERT_NE(std::count(free_bit.begin(), free_bit.end(), true), 0);
    ASSERT_NE(std::count(free_bit.begin(), free_bit.end(), false), 0);
    for (s64 lcn = 0; lcn < clusters + 3; lcn += 7) {
        for (s64 count : {1, 5, 8, 9, 64, 700, 5000}) {
            s64 run = 0, in_use = 0;
            bool ended = false;
            for (s64 i = 0; i < count; i++) {
                const bool is_free = lcn + i < clusters && free_bit[lcn + i];
                if (!is_free)
                    in_use++;
                if (!ended && is_free)
                    run++;
                else
                    ended = true;
            }
            ASSERT_EQ(utils_free_clusters_from(vol, lcn, count), run) << lcn << "+" << count;
            ASSERT_EQ(utils_clusters_in_use(vol, lcn, count), in_use) << lcn << "+" << count;
        }
    }
}

// Local paths: each disk name one safe component, the stream after a colon, and a path too
// long for 255 bytes shortened in its folders, never in the file's own name.
TEST(NtfsLocalPath, ComponentsAndLength) {
    char path[1024];
    create_pathname("lostfiles/$Dir1/a.txt", "a.txt", nullptr, path, sizeof(path));
    EXPECT_STREQ(path, "lostfiles/$Dir1/a.txt");
    create_pathname("d/a.txt:s", "a.txt", "s", path, sizeof(path));
    EXPECT_STREQ(path, "d/a.txt:s");
    create_pathname("../x/../y/f", "f/../g", nullptr, path, sizeof(path));
    EXPECT_STREQ(path, "_/x/_/y/f_.._g");
    create_pathname("plain", nullptr, nullptr, path, sizeof(path));
    EXPECT_STREQ(path, "_");
    std::string folders;
    for (int i = 0; i < 10; i++)
        folders += std::string(40, static_cast<char>('a' + i)) + "/";
    const std::string name = "the file's own name.txt";
    create_pathname((folders + name).c_str(), name.c_str(), nullptr, path, sizeof(path));
    const std::string got = path;
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(got.substr(got.size() - name.size() - 1), "/" + name);
    EXPECT_EQ(got.substr(0, 41), folders.substr(0, 41));
}

} // namespace
