// Whole searches through velto_quarnelo_search (the test kit): tar archives made by tar,
// FAT directory clusters made by mkfs.fat and mmd, a user signature, lost partitions made
// by mkfs.fat and mkntfs, a stop, an unreadable stretch and a missing temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "carvekit.h"
#include "core/velto_session.h"
#include "disk/hdaccess.h"
#include "disk/win32.h"
#include "logcapture.h"
#include "memdisk.h"
#include "table/parti386.h"

namespace {

std::vector<uint8_t> file_bytes(const std::string &path) {
    const std::string text = EngineTempDir::read(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

int sh(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class CarveSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new EngineTempDir();
        const std::string d = dir_->path();
        EngineTempDir::write(d + "/notes.txt", std::string(3000, 'n'));
        const std::vector<uint8_t> data = carvekit_random(5000, 7);
        EngineTempDir::write(d + "/data.bin", std::string(data.begin(), data.end()));
        ASSERT_EQ(sh("cd " + d + " && tar --format=gnu -cf gnu.tar notes.txt data.bin && "
                     "tar --format=posix -cf posix.tar notes.txt data.bin && "
                     "xz -k data.bin && tar --format=gnu -cf xz.tar notes.txt data.bin.xz && "
                     "mkfs.fat -C fat.img 1024 && MTOOLS_SKIP_CHECK=1 mmd -i fat.img ::/sub"),
                  0);
        gnu_ = file_bytes(d + "/gnu.tar");
        posix_ = file_bytes(d + "/posix.tar");
        xz_tar_ = file_bytes(d + "/xz.tar");
        const std::vector<uint8_t> fat = file_bytes(d + "/fat.img");
        for (size_t at = 0; at + 512 <= fat.size(); at += 512)
            if (memcmp(&fat[at], ".          ", 11) == 0 && (fat[at + 11] & 0x10) &&
                memcmp(&fat[at + 32], "..", 2) == 0) {
                dir_cluster_.assign(fat.begin() + at, fat.begin() + at + 512);
                break;
            }
        ASSERT_EQ(dir_cluster_.size(), 512u);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        setenv("HOME", dir_->path().c_str(), 1);
        unsetenv("USERPROFILE");
        unsetenv("HOMEPATH");
    }
    static std::vector<int> formats(std::initializer_list<const char *> names) {
        std::vector<int> out;
        for (const char *n : names)
            out.push_back(n == std::string("fat") ? 68 : carvekit_format(n));
        return out;
    }
    static std::vector<uint8_t> followed_by_dir(std::vector<uint8_t> bytes) {
        bytes.insert(bytes.end(), dir_cluster_.begin(), dir_cluster_.end());
        return bytes;
    }
    static EngineTempDir *dir_;
    static std::vector<uint8_t> gnu_, posix_, xz_tar_, dir_cluster_;
};
EngineTempDir *CarveSearch::dir_ = nullptr;
std::vector<uint8_t> CarveSearch::gnu_, CarveSearch::posix_, CarveSearch::xz_tar_,
    CarveSearch::dir_cluster_;

TEST_F(CarveSearch, ArchivesDirectoriesAndUserSignaturesWhereTheyLie) {
    EngineTempDir::write(dir_->path(".quarnelo.sig"), "vtk 0 \"VTKSAMPLE\"\n");
    std::vector<uint8_t> custom = carvekit_random(2048, 3);
    memcpy(custom.data(), "VTKSAMPLE", 9);
    const std::vector<uint8_t> image = carvekit_image(
        2 << 20, {{0x8000, followed_by_dir(gnu_)}, {0x40000, followed_by_dir(posix_)},
                  {0x80200, followed_by_dir(custom)}});
    const carvekit_result r =
        carvekit_search(image, formats({"custom", "fat", "tar"}), carvekit_options{nullptr, true});
    EXPECT_EQ(r.incident.error_code, 0) << r.incident.error_message;
    ASSERT_EQ(r.files.size(), 3u);
    const struct {
        uint64_t offset;
        const std::vector<uint8_t> &bytes;
        const char *extension;
    } expected[] = {{0x8000, gnu_, "tar"}, {0x40000, posix_, "tar"}, {0x80200, custom, "vtk"}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(r.files[i].offset, expected[i].offset) << i;
        EXPECT_EQ(r.files[i].extension, expected[i].extension) << i;
        EXPECT_EQ(r.files[i].size, expected[i].bytes.size()) << i;
        EXPECT_TRUE(r.files[i].bytes == expected[i].bytes) << i;
    }
    EXPECT_EQ(r.files[0].name.substr(0, 4), "file");
    EXPECT_FALSE(r.session_file_left);
    // Six finished files in the report: three kept, three directory clusters.
    size_t objects = 0;
    for (size_t at = r.report.find("<fileobject>"); at != std::string::npos;
         at = r.report.find("<fileobject>", at + 1))
        objects++;
    EXPECT_EQ(objects, 6u);
    std::filesystem::remove(dir_->path(".quarnelo.sig"));
}

TEST_F(CarveSearch, AnotherFormatInsideATarEndsIt) {
    // The xz member's data starts on a block of its own inside the archive.
    const std::vector<uint8_t> image = carvekit_image(1 << 20, {{0x10000, xz_tar_}});
    const carvekit_result r = carvekit_search(image, formats({"tar", "xz"}));
    ASSERT_GE(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].extension, "tar");
    EXPECT_EQ(r.files[0].offset, 0x10000u);
    EXPECT_EQ(r.files[1].extension, "xz");
    EXPECT_EQ(r.files[1].offset, 0x10000u + r.files[0].size);
    EXPECT_EQ(memcmp(r.files[1].bytes.data(), "\xFD" "7zXZ", 5), 0);
}

TEST_F(CarveSearch, NothingToFindOnZerosOrWithNoFormat) {
    const std::vector<uint8_t> zeros = carvekit_image(1 << 20, {}, CARVEKIT_ZEROS);
    EXPECT_TRUE(carvekit_search(zeros, formats({"tar", "fat"})).files.empty());
    const std::vector<uint8_t> image = carvekit_image(1 << 20, {{0x8000, gnu_}});
    const carvekit_result r = carvekit_search(image, {});
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(r.incident.error_code, 0);
}

TEST_F(CarveSearch, APartitionSearchFindsFilesAtTheirDiskOffsets) {
    const std::vector<uint8_t> image = carvekit_image(2 << 20, {{0x100000 + 0x4000, followed_by_dir(gnu_)}});
    partition_t partition{};
    partition.part_offset = 0x100000;
    partition.part_size = 0x80000;
    carvekit_options options;
    options.partition = &partition;
    const carvekit_result r = carvekit_search(image, formats({"tar", "fat"}), options);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].offset, 0x104000u);
    EXPECT_TRUE(r.files[0].bytes == gnu_);
}

TEST_F(CarveSearch, BootSectorsInUnpartitionedSpaceAreLostPartitions) {
    // A FAT32 and an NTFS of 1040 MiB made by their tools; their first MiB placed into a
    // sparse disk at 1 MiB and 1100 MiB, and the FAT32 one at byte 0 too.
    const std::string d = dir_->path();
    ASSERT_EQ(sh("cd " + d + " && truncate -s 1040M f32.img && mkfs.fat -F 32 -i 1234abcd f32.img && "
                 "truncate -s 1040M ntfs.img && mkntfs -F -Q -s 512 ntfs.img && "
                 "truncate -s 2200M disk.img && "
                 "dd if=f32.img of=disk.img bs=1M count=1 seek=1 conv=notrunc,sparse && "
                 "dd if=ntfs.img of=disk.img bs=1M count=1 seek=1100 conv=notrunc,sparse && "
                 "dd if=f32.img of=disk.img bs=1M count=1 conv=notrunc,sparse && "
                 "rm f32.img ntfs.img"),
              0);
    disk_t *disk = file_test_availability((d + "/disk.img").c_str(), 0, 6);
    ASSERT_NE(disk, nullptr);
    disk->arch = &arch_i386;
    const carvekit_result r = carvekit_search_disk(disk, formats({"tar"}));
    disk->clean(disk);
    std::filesystem::remove(d + "/disk.img");
    // Every boot sector met is probed, backups included (the FAT32 backup at sector 6 of
    // each copy gives a partition of its own there); the copy at byte 0 is not kept.
    std::set<std::pair<uint64_t, int>> found;
    for (const partition_t &p : r.lost_partitions) {
        EXPECT_EQ(p.status, STATUS_DELETED);
        found.insert({p.part_offset, p.upart_type});
    }
    EXPECT_TRUE(found.count({1u << 20, UP_FAT32})) << r.lost_partitions.size();
    EXPECT_TRUE(found.count({1100ull << 20, UP_NTFS}));
    EXPECT_FALSE(found.count({0, UP_FAT32}));
    EXPECT_EQ(found.size(), r.lost_partitions.size()); // each listed once
}

TEST_F(CarveSearch, AStopEndsTheSearchAndLeavesTheSessionFile) {
    const std::string path = dir_->path("big.img");
    ASSERT_EQ(sh("truncate -s 8G " + path), 0);
    disk_t *disk = file_test_availability(path.c_str(), 0, 6);
    ASSERT_NE(disk, nullptr);
    carvekit_options options;
    options.stop_before = true;
    const carvekit_result r = carvekit_search_disk(disk, formats({"tar"}), options);
    disk->clean(disk);
    std::filesystem::remove(path);
    EXPECT_TRUE(r.session_file_left);
    EXPECT_EQ(r.incident.error_code, 0);
    EXPECT_TRUE(r.files.empty());
}

TEST_F(CarveSearch, AnUnreadableStretchIsSearchedPastAndNamedInTheLog) {
    // 1 MiB that no read gets (disk sectors 2048 to 4095), with a tar archive before it,
    // and after it an xz file (whose check reads it back from the disk) and a tar archive.
    // Zeros between them, so that the xz check finds its footer where it lies.
    const std::vector<uint8_t> xz = file_bytes(dir_->path("data.bin.xz"));
    const std::vector<uint8_t> image = carvekit_image(
        4 << 20, {{0x8000, followed_by_dir(gnu_)}, {0x280000, xz}, {0x300000, followed_by_dir(gnu_)}},
        CARVEKIT_ZEROS);
    disk_t *disk = memdisk_new(image);
    for (uint64_t sector = 2048; sector < 4096; sector++)
        memdisk_fail_sector(disk, sector);
    LogCapture log;
    const carvekit_result r = carvekit_search_disk(disk, formats({"tar", "xz", "fat"}));
    disk->clean(disk);
    EXPECT_EQ(r.incident.error_code, 0) << r.incident.error_message;
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files[0].offset, 0x8000u);
    EXPECT_TRUE(r.files[0].bytes == gnu_);
    EXPECT_EQ(r.files[1].offset, 0x280000u);
    EXPECT_TRUE(r.files[1].bytes == xz);
    EXPECT_EQ(r.files[2].offset, 0x300000u);
    EXPECT_TRUE(r.files[2].bytes == gnu_);
    const std::string text = log.text();
    const std::string line = "Unreadable disk sectors 2048-4095 (2048 sectors): read as zeros\n";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "named once";
    EXPECT_FALSE(r.session_file_left);
}

TEST_F(CarveSearch, ALongUnreadableStretchIsJumpedOverInAFewReads) {
    // 64 MiB that no read gets (sectors 4096 to 135167): past its first sectors the reads
    // jump to its end, so that a disk with a dead region is searched in a bounded number
    // of reads; the files after it are found, and the log says that most of it was not tried.
    const uint64_t first = 4096, count = 131072;
    const std::vector<uint8_t> image = carvekit_image(
        72 << 20, {{0x8000, followed_by_dir(gnu_)}, {(first + count) * 512 + 0x8000, followed_by_dir(gnu_)}},
        CARVEKIT_ZEROS);
    disk_t *disk = memdisk_new(image);
    for (uint64_t sector = first; sector < first + count; sector++)
        memdisk_fail_sector(disk, sector);
    LogCapture log;
    const carvekit_result r = carvekit_search_disk(disk, formats({"tar", "fat"}));
    const uint64_t reads = memdisk_of(disk)->read_calls;
    disk->clean(disk);
    EXPECT_EQ(r.incident.error_code, 0) << r.incident.error_message;
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[1].offset, (first + count) * 512 + 0x8000);
    EXPECT_TRUE(r.files[1].bytes == gnu_);
    EXPECT_LT(reads, 2000u) << "about 150 reads of the search and a few hundred over the stretch";
    const std::string text = log.text();
    EXPECT_NE(text.find("Unreadable disk sectors 4096-135167 (131072 sectors): read as zeros\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find(" sectors inside long stretches were not tried"), std::string::npos);
}

TEST_F(CarveSearch, NoTemporaryDirectoryIsNeeded) {
    // xz files are checked at their end: the check reads the file back from the disk, so
    // that a temporary directory that does not exist stops nothing.
    const std::vector<uint8_t> xz = file_bytes(dir_->path("data.bin.xz"));
    const std::vector<uint8_t> image = carvekit_image(
        1 << 20, {{0x8000, followed_by_dir(gnu_)}, {0x20000, xz}}, CARVEKIT_ZEROS);
    const char *old = getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", dir_->path("no-such-directory").c_str(), 1);
    const carvekit_result r = carvekit_search(image, formats({"tar", "xz", "fat"}));
    if (old != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(r.incident.error_code, 0) << r.incident.error_message;
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].extension, "tar");
    EXPECT_TRUE(r.files[0].bytes == gnu_);
    EXPECT_EQ(r.files[1].extension, "xz");
    EXPECT_TRUE(r.files[1].bytes == xz);
    EXPECT_FALSE(r.session_file_left);
}

TEST_F(CarveSearch, CheckedFilesAreJudgedOnTheirOwnBytes) {
    // The xz file check reads the copy: the file ends after its footer, not at the next
    // header (zeros between, which hold no footer).
    const std::vector<uint8_t> xz = file_bytes(dir_->path("data.bin.xz"));
    const std::vector<uint8_t> image = carvekit_image(
        1 << 20, {{0x20000, xz}, {0x30000, followed_by_dir(gnu_)}}, CARVEKIT_ZEROS);
    const carvekit_result r = carvekit_search(image, formats({"tar", "xz", "fat"}));
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].extension, "xz");
    EXPECT_TRUE(r.files[0].bytes == xz);
    EXPECT_TRUE(r.files[1].bytes == gnu_);
}

} // namespace
