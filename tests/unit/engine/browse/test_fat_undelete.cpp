// The FAT and exFAT browsing result over the fixture images: listings with deleted
// entries and their long names in FAT12, FAT16, FAT32 and exFAT, copies of all and of
// chosen entries compared with the fixture's checksums, content previews, the filter,
// and the image left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browse/fat_dir.h"
#include "browse/velto_fat_undelete.h"
#include "core/velto_session.h"
#include "disk/win32.h"
#include "fixtures.h"
#include "fs/exfat.h"
#include "fs/fat.h"

namespace fs = std::filesystem;

namespace {

// Expected SHA-256 values of file contents, compared with what `Browse::written()` computes from
// the undeleted copies, so a copy passes only if its bytes are identical.
const char *const SHA_DELETED = "42881ca04911b0e5303367c027a684aa1a236311cf7ee206fcea0449545442d4";
const char *const SHA_DELETED_LONG = "e6817ee96dcf68fddb1c606e96b1ffa677324299a52d925fd2b09942c5cdf9e2";
const char *const SHA_DELETED_CJK = "25c68c0e2cd2ea80fd3b0090b426e02889f6a6489c65d650601134265e56a656";
const char *const SHA_CAFE = "35cc4ad4a14db30967e083ce801d57608907c7fc6a3dbf7fd5db99364424e7e9";
const char *const SHA_BIG = "0b7644abb607cc19016f9518eb5cb2cd8af5b3a1995922312a0f28a3d4adc41e";

// A session over one partition of an image (a fixture's path), with the FAT result built.
class Browse {
public:
    // `start` and `length` count 512-byte sectors. Each failing step returns early and leaves the
    // later members unset, which the destructor must cope with. The session is global, so two
    // `Browse` objects must not live at the same time.
    Browse(const std::string &path, uint64_t start, uint64_t length, bool exfat)
        : path_(path) {
        if (path_.empty())
            return;
        disk_ = file_test_availability(path_.c_str(), 0, 0);
        if (disk_ == nullptr)
            return;
        // Sectors become bytes here: the fat16 volume's start of 2048 gives 2048 * 512 = 1048576.
        partition_.part_offset = start * 512;
        partition_.part_size = length * 512;
        if (exfat ? check_exFAT(disk_, &partition_) != 0 : check_FAT(disk_, &partition_, 0) != 0)
            return;
        // The init call below takes no argument, so the session must already be in the global and
        // carry its disk and partition.
        global_vaz_velto_session = new_velto_session();
        global_vaz_velto_session->scanned_disk = disk_;
        global_vaz_velto_session->scanned_partition = &partition_;
        velto_session_init_fat_undelete_result();
        // The process id keeps test processes running side by side out of each other's directory;
        // a leftover directory of the same name is emptied first.
        target_ = fs::temp_directory_path() / ("fat_undelete_" + std::to_string(getpid()));
        fs::remove_all(target_);
        fs::create_directories(target_);
    }
    // The session goes first because it holds the addresses of the disk and of `partition_`.
    // Clearing the global keeps a later `Browse` that fails early from seeing a freed session.
    ~Browse() {
        if (global_vaz_velto_session != nullptr) {
            free_velto_session(global_vaz_velto_session);
            global_vaz_velto_session = nullptr;
        }
        if (disk_ != nullptr)
            disk_->clean(disk_);
        // `target_` is still empty when the constructor returned early, and then there is no
        // directory to remove.
        if (!target_.empty())
            fs::remove_all(target_);
    }
    bool ok() const { return result() != nullptr; }
    velto_fat_undelete_result_t *result() const {
        return global_vaz_velto_session == nullptr
                   ? nullptr
                   : (velto_fat_undelete_result_t *)global_vaz_velto_session->result;
    }
    // Filter 1 gives the live entries of the current directory and 2 the deleted ones; the tests
    // use 0 and 3 for both together. At most 256 entries are asked for, so a fuller directory
    // would be cut off there.
    std::vector<velto_path_t> list(int filter) const {
        std::vector<velto_path_t> paths(256);
        paths.resize(list_paths_in_fat_current_directory(paths.data(), filter, 0, 256, nullptr));
        return paths;
    }
    // The result points into a static vector that the next call replaces. Callers therefore copy
    // the inode out before they call `find` again.
    const velto_path_t *find(const std::string &full) const {
        static std::vector<velto_path_t> last;
        last = list(3);
        for (const velto_path_t &p : last)
            if (full == p.path_fullname)
                return &p;
        return nullptr;
    }
    // name relative to the target -> sha256 of every file written
    std::map<std::string, std::string> written() const {
        std::map<std::string, std::string> out;
        // Folders are passed over, so the size of the map can be compared with the file count an
        // undelete returns.
        for (const auto &e : fs::recursive_directory_iterator(target_))
            if (e.is_regular_file())
                out[fs::relative(e.path(), target_).string()] = sha256_file(e.path().string());
        return out;
    }
    // Has to run before the operation under test, as `image_unchanged()` compares with the sum
    // taken here. The sum covers the whole image file, not just the partition browsed.
    void remember_image() { sha_ = sha256_file(path_); }
    bool image_unchanged() const { return sha256_file(path_) == sha_; }
    const fs::path &target() const { return target_; }

private:
    std::string path_;
    std::string sha_;
    disk_t *disk_ = nullptr;
    // The session stores this member's address, so it must outlive the session.
    partition_t partition_{};
    fs::path target_;
};

// `start` and `length` are in 512-byte sectors. `exfat` chooses both the volume check and, in the
// truncation test, the boot sector layout. `name` ends up in the test's name, so it must keep to
// letters, digits and underscores.
struct Volume {
    const char *name;
    const char *image;
    uint64_t start, length;
    bool exfat;
};

class FatUndeleteImages : public ::testing::TestWithParam<Volume> {};

TEST_P(FatUndeleteImages, ListsDeletedLongNamesAndUndeletesThemByteIdentical) {
    const Volume &v = GetParam();
    Browse b(fixture_path(v.image), v.start, v.length, v.exfat);
    ASSERT_TRUE(b.ok()) << v.name;
    b.remember_image();
    std::set<std::string> deleted, live;
    for (const velto_path_t &p : b.list(2))
        deleted.insert(p.path_fullname);
    for (const velto_path_t &p : b.list(1))
        live.insert(p.path_fullname);
    for (const char *name : {"/A deleted long name.txt", "/已删除.txt"})
        EXPECT_TRUE(deleted.count(name)) << v.name << " " << name;
    for (const char *name : {"/README.TXT", "/中文.txt", "/café.txt", "/docs",
                             "/Long file name with spaces.txt"})
        EXPECT_TRUE(live.count(name)) << v.name << " " << name;
    // The listing counts entries while the sets count distinct names, so two live or two deleted
    // entries of one name would also fail here.
    EXPECT_EQ(b.list(0).size(), deleted.size() + live.size());

    // Starts at 1 so that the 0 expected below, the root's inode, must have been written by the
    // call.
    uint32_t inode = 1, all = 0, del = 0;
    char dir[1024];
    get_infos_about_fat_current_directory(&inode, dir, sizeof dir, &all, &del, nullptr, b.result());
    EXPECT_EQ(inode, 0u);
    EXPECT_STREQ(dir, "/");
    EXPECT_EQ(del, deleted.size());

    const uint32_t n = undelete_all_paths_in_fat_current_directory(b.target().c_str(), 3, nullptr,
                                                                   b.result());
    const auto files = b.written();
    // Two entries written to the same path would leave fewer files than the count returned.
    EXPECT_EQ(n, files.size());
    EXPECT_EQ(files.at("café.txt"), SHA_CAFE);
    EXPECT_EQ(files.at("A deleted long name.txt"), SHA_DELETED_LONG);
    EXPECT_EQ(files.at("已删除.txt"), SHA_DELETED_CJK);
    EXPECT_EQ(files.at("docs/Nested Folder/big.txt"), SHA_BIG);
    // Looked up by content, because deletion on FAT overwrites the first character of a short name
    // and the path written differs from the original.
    std::set<std::string> shas;
    for (const auto &f : files)
        shas.insert(f.second);
    EXPECT_TRUE(shas.count(SHA_DELETED)) << v.name; // DELETED.TXT under its short name
    EXPECT_TRUE(b.image_unchanged());
}

TEST_P(FatUndeleteImages, DeletedFolderAndPreviews) {
    const Volume &v = GetParam();
    Browse b(fixture_path(v.image), v.start, v.length, v.exfat);
    ASSERT_TRUE(b.ok()) << v.name;
    // Kept in a named vector because `olddir` points into it until the end of the test.
    const std::vector<velto_path_t> deleted = b.list(2);
    const velto_path_t *olddir = nullptr;
    for (const velto_path_t &p : deleted)
        if ((p.path_attrs & VELTO_PATH_ATTR_DIRECTORY) != 0)
            olddir = &p;
    ASSERT_NE(olddir, nullptr);
    const std::string name = olddir->path_fullname;
    velto_session_set_fat_current_inode(olddir->inode, name.c_str(), b.result());
    EXPECT_EQ(global_vaz_velto_session->velto_incident->error_code, 0);
    const auto inside = b.list(3);
    ASSERT_GE(inside.size(), 2u) << name;

    // A preview of each file; a too small buffer gives -100.
    for (const velto_path_t &p : inside) {
        // An empty file would return 0, the same value as a failure, so it proves nothing here.
        if ((p.path_attrs & VELTO_PATH_ATTR_DIRECTORY) != 0 || p.path_size == 0)
            continue;
        std::vector<char> buffer(p.path_size);
        velto_incident_t incident;
        EXPECT_EQ(undelete_fat_file_to_buffer(p.inode, buffer.data(), buffer.size(), &incident,
                                              b.result()),
                  p.path_size)
            << p.path_fullname;
        // With a size of 1 the short buffer would have no room at all; a file of 2 bytes is
        // offered 1.
        if (p.path_size > 1) {
            EXPECT_EQ(undelete_fat_file_to_buffer(p.inode, buffer.data(), p.path_size - 1,
                                                  &incident, b.result()),
                      0u);
            EXPECT_EQ(incident.error_code, -100);
            EXPECT_STREQ(incident.error_message, "insufficient buff");
        }
    }
    velto_incident_t incident;
    char one[16];
    EXPECT_EQ(undelete_fat_file_to_buffer(0xFFFFFF, one, sizeof one, &incident, b.result()), 0u);
    EXPECT_EQ(incident.error_code, -1);

    // The chosen-entry copy from the root: the deleted folder with everything in it.
    velto_session_set_fat_current_inode(0, "/", b.result());
    // Chosen inodes are looked up in the current directory, hence the return to the root, where
    // this folder is listed.
    const uint32_t chosen[] = {olddir->inode};
    const uint32_t n =
        undelete_paths_in_fat_current_directory(b.target().c_str(), chosen, 1, nullptr, b.result());
    EXPECT_GE(n, 3u) << v.name;
    EXPECT_EQ(b.written().size(), n);
}

// Reads the session's own incident, not one passed to a call, and needs a live session: the
// pointer is not checked.
std::string incident_text() {
    return global_vaz_velto_session->velto_incident->error_message;
}

TEST_P(FatUndeleteImages, WhatCannotBeWrittenOrFoundIsAnError) {
    const Volume &v = GetParam();
    Browse b(fixture_path(v.image), v.start, v.length, v.exfat);
    ASSERT_TRUE(b.ok()) << v.name;
    velto_incident_t incident;
    // The count of a full successful copy, against which the failure message and `failed_files`
    // are measured below.
    const uint32_t all =
        undelete_all_paths_in_fat_current_directory(b.target().c_str(), 3, &incident, b.result());
    EXPECT_EQ(incident.error_code, 0) << incident.error_message;
    ASSERT_GT(all, 0u);

    // A target that is a file takes nothing: every file is counted as not written.
    const fs::path occupied = b.target() / "occupied";
    fclose(fopen(occupied.c_str(), "w"));
    EXPECT_EQ(undelete_all_paths_in_fat_current_directory(occupied.c_str(), 3, &incident,
                                                          b.result()),
              0u);
    EXPECT_EQ(incident.error_code, -1);
    EXPECT_EQ(std::string(incident.error_message),
              "Failed to write " + std::to_string(all) + " of " + std::to_string(all) +
                  " deleted files into the target directory!");
    EXPECT_EQ(b.result()->failed_files, all);

    // An inode that no entry has: an error naming it, and nothing copied.
    fs::remove_all(b.target());
    fs::create_directories(b.target());
    const velto_path_t *readme = b.find("/README.TXT");
    ASSERT_NE(readme, nullptr);
    // Copied now, since the later `find("/docs")` replaces the entry `readme` points to.
    const uint32_t file = readme->inode;
    // The valid inode comes first: a result of 0 files shows that the unknown one stops the copy
    // before anything is written. Passing a count of 1 afterwards reuses the array without it.
    const uint32_t chosen[] = {file, 0xFFFFFF};
    EXPECT_EQ(undelete_paths_in_fat_current_directory(b.target().c_str(), chosen, 2, &incident,
                                                      b.result()),
              0u);
    EXPECT_STREQ(incident.error_message,
                 "The inode 16777215 is not an entry of the current directory!");
    EXPECT_TRUE(b.written().empty());
    EXPECT_EQ(undelete_paths_in_fat_current_directory(b.target().c_str(), chosen, 1, &incident,
                                                      b.result()),
              1u);
    EXPECT_EQ(incident.error_code, 0);

    // What is no folder of the volume is refused, and the current directory stays.
    const size_t listed = b.list(3).size();
    // A regular file and two numbers that must not name a folder; after each refusal the path and
    // the listing must still be the root's.
    for (const uint32_t inode : {file, 1u, 0xFFFFFFu}) {
        velto_session_set_fat_current_inode(inode, "/x", b.result());
        EXPECT_EQ(incident_text(),
                  "The inode " + std::to_string(inode) + " is not a directory of the partition!");
        EXPECT_STREQ(b.result()->dir_data->current_directory, "/");
        EXPECT_EQ(b.list(3).size(), listed);
    }
    const velto_path_t *docs = b.find("/docs");
    ASSERT_NE(docs, nullptr);
    const uint32_t docs_inode = docs->inode;
    velto_session_set_fat_current_inode(docs_inode, "/docs", b.result());
    EXPECT_EQ(global_vaz_velto_session->velto_incident->error_code, 0);
    EXPECT_EQ(velto_fat_is_directory(docs_inode, b.result()), 1);
    EXPECT_EQ(velto_fat_is_directory(file, b.result()), 0);
}

// The volume's copy cut short at the last sector of its (first) allocation table.
TEST_P(FatUndeleteImages, VolumeCutShortInsideItsFatIsRefused) {
    const Volume &v = GetParam();
    // The truncation is done on a copy, so the shared fixture stays intact for the other tests.
    FixtureCopy copy(v.image);
    ASSERT_TRUE(copy.ok()) << copy.error();
    unsigned char boot[512];
    FILE *f = fopen(copy.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, (long)(v.start * 512), SEEK_SET), 0);
    ASSERT_EQ(fread(boot, 1, sizeof boot, f), sizeof boot);
    fclose(f);
    // Reads `n` bytes at `at`, lowest first: the bytes 00 02 give 0x0200 = 512.
    auto le = [&](size_t at, size_t n) {
        uint64_t x = 0;
        for (size_t i = 0; i < n; i++)
            x |= (uint64_t)boot[at + i] << (8 * i);
        return x;
    };
    uint64_t ss, first, length;
    if (v.exfat) {
        // exFAT stores the sector size as a power of two: 9 gives 512. `first` and `length` are
        // the table's start and size in those sectors.
        ss = 1ull << boot[108];
        first = le(80, 4);
        length = le(84, 4);
    } else {
        ss = le(11, 2);
        first = le(14, 2);
        // FAT32 leaves the 16-bit table size at 0 and keeps the real one in 32 bits at offset 36.
        length = le(22, 2) != 0 ? le(22, 2) : le(36, 4);
    }
    // With a table of 32 sectors starting at sector 1, (1 + 32 - 1) = 32 sectors stay, 0 to 31,
    // and sector 32, the table's last, is gone.
    fs::resize_file(copy.path(), v.start * 512 + (first + length - 1) * ss);
    Browse b(copy.path(), v.start, v.length, v.exfat);
    // The boot sector survives the cut, so the volume must still be recognised and a session made.
    // Only the result is missing, and the next lines read the session's incident.
    ASSERT_NE(global_vaz_velto_session, nullptr) << "not recognised";
    EXPECT_FALSE(b.ok());
    EXPECT_EQ(incident_text(), "The FAT of the partition cannot be read!");
}

// Starts in `mbr.img` are partition offsets within the disk image; the exFAT image is a bare
// volume, so it starts at 0. The lambda names each test after its volume instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Volumes, FatUndeleteImages,
    ::testing::Values(Volume{"fat16", "mbr.img", 2048, 32768, false},
                      Volume{"fat32", "mbr.img", 34816, 139264, false},
                      Volume{"fat12", "mbr.img", 210944, 8192, false},
                      Volume{"exfat", "exfat-deleted.img", 0, 16384, true}),
    [](const ::testing::TestParamInfo<Volume> &i) { return std::string(i.param.name); });

} // namespace
