// The unformat pass: a fixture FAT volume (mkfs.fat + mtools) whose boot sector and
// tables were zeroed is rebuilt by the search driver into a folder tree of the files its
// subdirectories list; crafted directory clusters whose names try to leave the target
// directory; and the cases where no volume can be found.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browse/fat_dir.h"
#include "carve/fat_cluster.h"
#include "carve/fat_unformat.h"
#include "carve/qurecn.h"
#include "core/velto_session.h"
#include "disk/fnctdsk.h"
#include "fixtures.h"
#include "logcapture.h"
#include "memdisk.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> read_file(const std::string &path) {
    // A file that cannot be opened yields an empty vector, so callers notice a missing file by its
    // size or by a failed comparison.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string sample(const std::string &name) {
    const char *source = getenv("VTMV_SOURCE_DIR");
    // Without VTMV_SOURCE_DIR the samples are looked for below the current directory. That lookup
    // is relative, so it would break while a WorkingDirectory is active.
    const std::vector<uint8_t> bytes =
        read_file(std::string(source != nullptr ? source : ".") + "/tests/fixtures/samples/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// Every path below root, relative to it ("a", "a/b", ...).
std::set<std::string> tree(const fs::path &root) {
    std::set<std::string> out;
    std::error_code ignored;
    // With the error code, a missing root gives an empty set instead of an exception, and the
    // comparison with the expected tree fails normally.
    for (const auto &e : fs::recursive_directory_iterator(root, ignored))
        out.insert(fs::relative(e.path(), root).string());
    return out;
}

time_t mtime_of(const std::string &path) {
    struct stat st;
    // The -1 for a failed stat cannot pass for a real time, because the driver test also requires
    // the expected time to be above 0.
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : (time_t)-1;
}

// Runs the unformat pass on disk over partition, with the report under recup_dir.
struct Pass {
    qu_param params;
    qu_options options;
    alloc_data_t list;
    // The list holds just its terminating row, so no file format is enabled and what appears in
    // the report comes from directory entries.
    file_enable_t no_format[1] = {{nullptr, 0}};

    Pass(disk_t *disk, partition_t *partition, const char *recup_dir) {
        memset(&params, 0, sizeof(params));
        memset(&options, 0, sizeof(options));
        params.disk = disk;
        params.partition = partition;
        params.recup_dir = const_cast<char *>(recup_dir);
        params.offset = QU_OFFSET_UNSET;
        options.paranoid = 1;
        options.list_file_format = no_format;
        INIT_MV_LIST_HEAD(&list.list);
        // The list head must be a valid empty list before the partition's range is added to it.
        init_search_space(&list, disk, partition);
    }
    ~Pass() { free_list_search_space(&list); }
    pstatus_t run() { return fat_unformat(&params, &options, &list); }
};

// ---------------------------------------------------------------------------------------
// Fixture volumes
// ---------------------------------------------------------------------------------------
struct Listed {
    uint32_t cluster;
    time_t mtime;
};

// The entries of a directory as the FAT reader lists them on the intact volume.
std::map<std::string, Listed> listing(disk_t *disk, partition_t *partition, uint32_t cluster) {
    std::map<std::string, Listed> out;
    dir_data_t dir_data;
    memset(&dir_data, 0, sizeof(dir_data));
    if (dir_partition_fat_init(disk, partition, &dir_data, 0) != DIR_PART_OK)
        return out;
    struct mv_list_head list;
    INIT_MV_LIST_HEAD(&list);
    dir_data.get_dir(disk, partition, &dir_data, cluster, &list);
    for (struct mv_list_head *p = list.next; p != &list; p = p->next) {
        const file_info_t *f = mv_list_entry(p, file_info_t, list);
        // Deleted entries are left out. The reader's st_ino is taken as the first cluster, which
        // is the number the report's inode_ folders carry.
        if ((f->status & FILE_STATUS_DELETED) == 0)
            out[f->name] = {f->st_ino, f->mv_mtime};
    }
    // Names were copied into the map's own strings, so the reader's list can go before the map is
    // returned.
    delete_list_file(&list);
    dir_data.close(&dir_data);
    return out;
}

// The working directory of one search, left and removed afterwards.
class WorkingDirectory {
public:
    WorkingDirectory() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
    // The body runs before the members are destroyed, so the process has left the folder by the
    // time dir_ goes.
    ~WorkingDirectory() { fs::current_path(old_); }
    std::string path(const std::string &relative) const { return dir_.path(relative); }

private:
    EngineTempDir dir_;
    fs::path old_;
};

// The intact image supplies the expected clusters and times, then a damaged copy of it goes
// through the driver. Taking the expectations from the FAT reader avoids fixed cluster numbers
// that would change whenever the fixtures are built anew.
TEST(FatUnformat, DriverRebuildsTheTreeOfAVolumeWithoutBootSectorAndTables) {
    // mbr.img's FAT16 (4 sectors per cluster) and a FAT32 over a whole disk (1 sector).
    const struct { const char *image; uint64_t start, sectors; upart_type_t kind; } volumes[] = {
        {"mbr.img", 2048, 32768, UP_FAT16}, {"fat32-whole.img", 0, 139264, UP_FAT32}};
    for (const auto &volume : volumes) {
        const auto *v = &volume;
        SCOPED_TRACE(v->image);
        const std::string path = fixture_path(v->image);
        ASSERT_FALSE(path.empty()) << v->image;
        const std::vector<uint8_t> original = read_file(path);
        const uint64_t base = v->start * 512;
        // Guards the boot sector read and the later memset, both of which index the image from
        // base.
        ASSERT_GE(original.size(), base + v->sectors * 512);
        // This points into original, which is not modified, so the values stay readable after the
        // copy is zeroed.
        const fat_boot_sector *boot = reinterpret_cast<const fat_boot_sector *>(&original[base]);
        const unsigned int spc = boot->sectors_per_cluster;
        // FAT32 leaves the 16-bit table length at 0 and uses the 32-bit field instead.
        const uint64_t fat_length = boot->fat_length != 0 ? boot->fat_length : boot->fat32_length;
        const uint64_t tables_end = boot->reserved + boot->fats * fat_length;
        // The root directory's 32-byte entries are rounded up to whole sectors: 512 entries give
        // (16384 + 511) / 512 = 32. A FAT32 boot sector has 0 entries there, and 511 / 512 adds
        // nothing.
        const uint64_t data_start =
            v->start + tables_end + (get_dir_entries(boot) * 32 + 511) / 512;

        // What the intact volume holds below its root.
        partition_t *partition = partition_new(nullptr);
        partition->part_offset = base;
        partition->part_size = v->sectors * 512;
        partition->upart_type = v->kind;
        disk_t *intact = memdisk_new(original);
        const std::map<std::string, Listed> root = listing(intact, partition, 0);
        ASSERT_TRUE(root.count("docs"));
        const uint32_t docs_cluster = root.at("docs").cluster;
        const std::map<std::string, Listed> docs = listing(intact, partition, docs_cluster);
        ASSERT_TRUE(docs.count("Nested Folder"));
        const uint32_t nested_cluster = docs.at("Nested Folder").cluster;
        const std::map<std::string, Listed> nested = listing(intact, partition, nested_cluster);
        intact->clean(intact);

        // The boot sector, the reserved sectors (FAT32's copy of the boot sector) and
        // both tables become zeros.
        std::vector<uint8_t> damaged = original;
        // A FAT16 root directory lies behind the tables and survives this. The expected report
        // still names folders by cluster and has no "docs".
        memset(&damaged[base], 0, tables_end * 512);
        disk_t *disk = memdisk_new(damaged);
        // The type was needed to read the intact volume; the search has to manage without that
        // hint.
        partition->upart_type = UP_UNK;

        LogCapture log;
        WorkingDirectory work;
        // The session is global and made once. The second volume reuses it after the reset that
        // follows the search.
        if (global_vaz_velto_session == nullptr)
            global_vaz_velto_session = new_velto_session();
        {
            // The relative report name resolves inside the WorkingDirectory, which must therefore
            // exist before the driver runs.
            Pass pass(disk, partition, "recup_dir");
            char cmd_run[] = "status=unformat";
            pass.params.cmd_run = cmd_run;
            // The report still ends up in recup_dir.0, as it does in the crafted test where
            // dir_num stays 0.
            pass.params.dir_num = 1;
            quarnelo(&pass.params, &pass.options, &pass.list);
            // Without this, the destructor of Pass would walk ranges that no longer exist.
            INIT_MV_LIST_HEAD(&pass.list.list); // the driver freed the ranges
        }
        reset_the_latter_half_of_velto_session(global_vaz_velto_session);

        const std::string text = log.text();
        // The log gives cluster 2 as a sector of the whole disk, partition start included. The
        // closing comma keeps a sector such as 2080 from matching 20801.
        EXPECT_NE(text.find("Selected: sectors_per_cluster=" + std::to_string(spc) +
                            ", cluster 2 at sector " + std::to_string(data_start) + ","),
                  std::string::npos)
            << text.substr(0, 4000);

        const std::string d = "inode_" + std::to_string(docs_cluster);
        const std::string n = "inode_" + std::to_string(nested_cluster);
        // A subdirectory shows up twice: as a folder carrying its name inside its parent, and as a
        // top-level inode_ folder that holds its files. Comparing whole sets also rejects extra
        // output.
        const std::set<std::string> expected = {
            d, d + "/photo.jpg", d + "/image.png", d + "/doc.pdf",
            d + "/" + n + "_Nested Folder", n, n + "/big.txt"};
        const std::string report = work.path("recup_dir.0");
        EXPECT_EQ(tree(report), expected);
        const std::map<std::string, std::pair<std::string, Listed>> files = {
            {d + "/photo.jpg", {"photo.jpg", docs.at("photo.jpg")}},
            {d + "/image.png", {"image.png", docs.at("image.png")}},
            {d + "/doc.pdf", {"doc.pdf", docs.at("doc.pdf")}},
            {n + "/big.txt", {"big.txt", nested.at("big.txt")}},
        };
        for (const auto &[relative, source] : files) {
            SCOPED_TRACE(relative);
            // EXPECT_TRUE on the comparison keeps a failure from printing whole binary files.
            EXPECT_TRUE(EngineTempDir::read(report + "/" + relative) == sample(source.first));
            EXPECT_EQ(mtime_of(report + "/" + relative), source.second.mtime);
            // Rules out a pass in which both times are merely missing.
            EXPECT_GT(source.second.mtime, 0);
        }
        EXPECT_TRUE(fs::is_directory(report + "/" + d + "/" + n + "_Nested Folder"));

        // The volume can be found from its partition alone, too.
        unsigned int found_spc = 0;
        uint64_t offset = 0;
        // The result counts sectors from the partition's start, so the volume's own start is
        // subtracted from data_start below.
        EXPECT_EQ(find_sectors_per_cluster(disk, partition, 0, 0, 0, &found_spc, &offset, UP_UNK), 1);
        EXPECT_EQ(found_spc, spc);
        EXPECT_EQ(offset, data_start - v->start);

        EXPECT_TRUE(memdisk_of(disk)->bytes == damaged);
        // The byte comparison alone would miss a write that puts back identical data; the counter
        // catches that too.
        EXPECT_EQ(memdisk_of(disk)->write_calls, 0u);
        disk->clean(disk);
        free(partition);
    }
}

// ---------------------------------------------------------------------------------------
// Crafted directory clusters
// ---------------------------------------------------------------------------------------
// A volume of 512-byte clusters with cluster 2 at sector 64.
const uint64_t DATA_SECTOR = 64;

uint64_t cluster_at(uint32_t cluster) {
    // Data clusters are numbered from 2, hence the subtraction: cluster 10 lies at sector 64 + 10
    // - 2 = 72, byte 36864.
    return (DATA_SECTOR + cluster - 2) * 512;
}

// Writes 32-byte entries one after another from the cluster's start, beginning with the "." and
// ".." entries. The image is held by reference and must not be resized meanwhile. A 512-byte
// cluster has room for 16 entries, and the fullest one below uses 13.
class Directory {
public:
    Directory(std::vector<uint8_t> &image, uint32_t cluster, uint32_t parent)
        : image_(image), at_(cluster_at(cluster)) {
        add_short(".          ", 0x10, cluster, 0);
        add_short("..         ", 0x10, parent, 0);
    }
    void add_short(const char *name11, uint8_t attr, uint32_t cluster, uint32_t size) {
        // Exactly 11 bytes of name are copied, so callers pad with spaces. The first cluster is
        // split: its high half goes to bytes 20 and 21, its low half to 26 and 27.
        uint8_t *e = &image_[at_];
        memcpy(e, name11, 11);
        e[11] = attr;
        e[20] = (uint8_t)(cluster >> 16);
        e[21] = (uint8_t)(cluster >> 24);
        // The time is 10 << 11 = 0x5000 and the date is (41 << 9) + (3 << 5) + 4 = 0x5264, where
        // 41 counts years from 1980. Both are stored low byte first.
        e[22] = 0x00; // 10:00
        e[23] = 0x50;
        e[24] = 0x64; // 2021-03-04
        e[25] = 0x52;
        e[26] = (uint8_t)cluster;
        e[27] = (uint8_t)(cluster >> 8);
        memcpy(e + 28, &size, 4);
        at_ += 32;
    }
    // A long name (ASCII) in slots before its short entry.
    void add_long(const std::string &name, const char *name11, uint8_t attr, uint32_t cluster,
                  uint32_t size) {
        uint8_t sum = 0;
        // Rotates the sum right by one bit and adds the next byte of the short name. The slots
        // carry the result, which ties the long name to the short entry behind them.
        for (int i = 0; i < 11; i++)
            sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + (uint8_t)name11[i]);
        // Thirteen characters fit in a slot: a 16-character name needs (16 + 12) / 13 = 2, one of
        // exactly 13 needs 1.
        const size_t slots = (name.size() + 12) / 13;
        static const int place[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        // Slots are stored last part first, and the first one written carries 0x40. Two slots thus
        // start with 0x42 and then 0x01.
        for (size_t s = slots; s >= 1; s--) {
            uint8_t *e = &image_[at_];
            memset(e, 0, 32);
            e[0] = (uint8_t)(s | (s == slots ? 0x40 : 0));
            e[11] = 0x0F;
            e[13] = sum;
            for (int k = 0; k < 13; k++) {
                const size_t i = (s - 1) * 13 + k;
                // One zero unit ends the name and 0xFFFF fills the rest. A name that fills its
                // last slot completely gets no zero.
                const uint16_t unit = i < name.size() ? (uint8_t)name[i] : i == name.size() ? 0 : 0xFFFF;
                memcpy(e + place[k], &unit, 2);
            }
            at_ += 32;
        }
        add_short(name11, attr, cluster, size);
    }

private:
    std::vector<uint8_t> &image_;
    uint64_t at_;
};

void put(std::vector<uint8_t> &image, uint32_t cluster, const std::string &bytes) {
    memcpy(&image[cluster_at(cluster)], bytes.data(), bytes.size());
}

// Directory 10 lists five files and the subdirectory 12, which holds a sixth file. Their names
// contain slashes, backslashes or nothing but dots, and two of them reduce to the same local name.
TEST(FatUnformat, NamesFromTheDiskStayOneComponentUnderTheReport) {
    std::vector<uint8_t> image(128 * 512, 0);
    Directory a(image, 10, 0);
    a.add_long("../../escape.txt", "ESCAPE~1TXT", 0x20, 20, 9);
    a.add_long("a\\b.txt", "AB~1    TXT", 0x20, 21, 5);
    a.add_short("..         ", 0x20, 22, 4); // a file named ".."
    a.add_short("A/B     TXT", 0x20, 23, 4);
    a.add_long("a/b.txt", "AB~2    TXT", 0x20, 25, 5); // the same local name again
    a.add_long("../up", "UP~1       ", 0x10, 12, 0);
    Directory b(image, 12, 10);
    b.add_long("..\\..\\win.txt", "WIN~1   TXT", 0x20, 24, 4);
    put(image, 20, "escaped!\n");
    put(image, 21, "slash");
    put(image, 22, "dots");
    put(image, 23, "AB/.");
    put(image, 24, "wind");
    put(image, 25, "again");

    EngineTempDir top;
    // The report sits two levels down so that an escape stays visible to the tree check: from
    // inode_10, "../../escape.txt" would land in a/b, still below top.
    fs::create_directories(top.path("a/b"));
    const std::string recup_dir = top.path("a/b/recup_dir");
    disk_t *disk = memdisk_new(image);
    partition_t *partition = partition_new(nullptr);
    partition->part_size = image.size();
    LogCapture log;
    unsigned int file_nbr = 0;
    {
        Pass pass(disk, partition, recup_dir.c_str());
        EXPECT_EQ(pass.run(), PSTATUS_OK);
        EXPECT_EQ(pass.params.blocksize, 512u);
        // The count is copied out because the pass ends with this block.
        file_nbr = pass.params.file_nbr;
        // The system area, the directory clusters and the copied files' clusters leave
        // the search space; the rest stays for carving.
        auto searched = [&pass](uint64_t offset) {
            struct mv_list_head *p;
            mv_list_for_each(p, &pass.list.list) {
                const alloc_data_t *r = mv_list_entry(p, alloc_data_t, list);
                if (r->start <= offset && offset <= r->end)
                    return true;
            }
            return false;
        };
        for (uint64_t offset : {uint64_t(0), cluster_at(2) - 1, cluster_at(10), cluster_at(12),
                                cluster_at(20), cluster_at(25)})
            EXPECT_FALSE(searched(offset)) << offset;
        // Clusters 2, 11 and 26 are used by no entry; 11 lies between the two directories and 26
        // directly behind the last copied file.
        for (uint64_t offset : {cluster_at(2), cluster_at(11), cluster_at(26), image.size() - 1})
            EXPECT_TRUE(searched(offset)) << offset;
    }
    EXPECT_EQ(file_nbr, 6u);
    const std::string report = top.path("a/b/recup_dir.0");
    // Separators become underscores and the file named ".." becomes "_". The second a_b.txt gets
    // its start sector as a prefix: cluster 25 is at sector 64 + 25 - 2 = 87.
    const std::map<std::string, std::string> files = {
        {"inode_10/.._.._escape.txt", "escaped!\n"},
        {"inode_10/a_b.txt", "slash"},
        {"inode_10/_", "dots"},
        {"inode_10/A_B.TXT", "AB/."},
        {"inode_10/f0000087-a_b.txt", "again"},
        {"inode_12/.._.._win.txt", "wind"},
    };
    std::set<std::string> expected = {"a", "a/b", "a/b/recup_dir.0"};
    for (const char *dir : {"inode_10", "inode_12", "inode_10/inode_12_.._up"})
        expected.insert(std::string("a/b/recup_dir.0/") + dir);
    for (const auto &[relative, bytes] : files) {
        expected.insert("a/b/recup_dir.0/" + relative);
        EXPECT_EQ(EngineTempDir::read(report + "/" + relative), bytes) << relative;
    }
    // Nothing lies outside the report directory: not beside it, not above it.
    EXPECT_EQ(tree(top.path()), expected);
    EXPECT_TRUE(memdisk_of(disk)->bytes == image);
    EXPECT_EQ(memdisk_of(disk)->write_calls, 0u);
    disk->clean(disk);
    free(partition);
}

TEST(FatUnformat, NoVolumeFoundCreatesNothing) {
    // No directory at all; and two directories whose data area would start at sector 76,
    // before the partition's start at sector 100.
    std::vector<uint8_t> before(128 * 512, 0);
    // The temporary writes its two entries into the image and is dropped. One directory gives one
    // pair of sector and cluster, which fits many cluster sizes.
    Directory(before, 32, 0);
    struct Case {
        const char *what;
        std::vector<uint8_t> image;
        uint64_t part_start; // sector
        const char *message;
    };
    std::vector<uint8_t> early(128 * 512, 0);
    const uint8_t dot[64] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x10};
    // Both pairs agree on one sector per cluster, and 104 - (30 - 2) = 105 - (31 - 2) = 76 is
    // where cluster 2 would be.
    for (const auto &[sector, cluster] : {std::pair<int, int>{104, 30}, {105, 31}}) {
        memcpy(&early[sector * 512], dot, 32);
        memcpy(&early[sector * 512 + 32], "..         \x10", 12);
        // Stores the directory's own cluster in its "." entry; the ".." entry keeps 0.
        early[sector * 512 + 26] = (uint8_t)cluster;
    }
    const std::vector<Case> cases = {
        {"zeros", std::vector<uint8_t>(1 << 20, 0), 0, "Can't find FAT cluster size\n"},
        {"one directory", before, 0, "Can't find FAT cluster size\n"},
        {"before the partition", early, 100,
         "FAT filesystem was beginning before the actual partition."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EngineTempDir top;
        const std::string recup_dir = top.path("recup_dir");
        disk_t *disk = memdisk_new(c.image);
        partition_t *partition = partition_new(nullptr);
        partition->part_offset = c.part_start * 512;
        // The partition runs to the end of the image, so the last case leaves it 28 sectors.
        partition->part_size = c.image.size() - c.part_start * 512;
        LogCapture log;
        {
            Pass pass(disk, partition, recup_dir.c_str());
            // Finding no volume is not an error for the caller: the status is OK, and blocksize
            // and file_nbr keep the zeros set by Pass.
            EXPECT_EQ(pass.run(), PSTATUS_OK);
            EXPECT_EQ(pass.params.blocksize, 0u);
            EXPECT_EQ(pass.params.file_nbr, 0u);
        }
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_TRUE(tree(top.path()).empty());
        EXPECT_TRUE(memdisk_of(disk)->bytes == c.image);
        disk->clean(disk);
        free(partition);
    }
}

} // namespace
