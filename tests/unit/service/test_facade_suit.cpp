// The facade's combined search over a disk holding a FAT16 and an NTFS volume in
// unpartitioned space: the progress before and after, the listings of the carving part and
// of the nodes, the kind error of the plain FAT listing, and the release of a result by the
// next combined search (the leak check of the sanitizer build sees what stays).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CommonException.h"
#include "VtMarvolinSpyImpl.h"
#include "fixtures.h"

using velto::common::CommonException;
using velto::marvolin::VtMarvolin;
using velto::marvolin::VtMarvolinSpyImpl;

namespace {

namespace fs = std::filesystem;

const uint64_t MIB = 1024 * 1024;
const uint64_t FAT_START = 1 * MIB;   // the FAT16 volume of mbr.img, 16 MiB
const uint64_t NTFS_START = 17 * MIB; // ntfs-deleted.img, 8 MiB

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CommonException& e) {
        return e.getMessage();
    }
    return "";
}

class FacadeSuit : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vtmv-facade-suit-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::vector<char> mbr = read_file(fixture_path("mbr.img"));
        const std::vector<char> ntfs = read_file(fixture_path("ntfs-deleted.img"));
        ASSERT_GE(mbr.size(), 2048 * 512 + 16 * MIB);
        ASSERT_EQ(ntfs.size(), 8 * MIB);
        std::vector<char> disk(26 * MIB, 0);
        // An MBR without entries: the space of both volumes is unpartitioned.
        disk[510] = (char)0x55;
        disk[511] = (char)0xAA;
        memcpy(&disk[FAT_START], &mbr[2048 * 512], 16 * MIB);
        memcpy(&disk[NTFS_START], ntfs.data(), ntfs.size());
        std::ofstream(dir / "lost.img", std::ios::binary).write(disk.data(), disk.size());
        // The same with the NTFS volume's MFT wiped: found by its boot sector, not mountable.
        uint64_t mft_lcn = 0;
        memcpy(&mft_lcn, &ntfs[48], 8);
        const uint64_t cluster = (uint8_t)ntfs[11] + 256u * (uint8_t)ntfs[12];
        const uint64_t mft = NTFS_START + mft_lcn * cluster * (uint8_t)ntfs[13];
        memset(&disk[mft], 0, 256 * 1024);
        std::ofstream(dir / "broken.img", std::ios::binary).write(disk.data(), disk.size());
        std::ofstream(dir / "machine.json")
            << R"({"disks": [{"path": "lost.img"}, {"path": "broken.img"}]})";
        setenv("VTMV_MACHINE", (dir / "machine.json").c_str(), 1);
        previous = fs::current_path();
        fs::current_path(dir);
        facade = VtMarvolinSpyImpl::getInstance();
        facade->reset();
        VtMarvolin::Disks disks;
        facade->listDisks(disks);
        ASSERT_EQ(disks.size(), 2u);
    }
    void TearDown() override {
        facade->reset();
        unsetenv("VTMV_MACHINE");
        fs::current_path(previous);
        fs::remove_all(dir);
    }
    void search(uint32_t diskNo) {
        facade->startSuitSearchDiskThread(diskNo, 0);
        for (int i = 0; i < 6000; i++) {
            try {
                facade->joinSuitSearchThread();
                return;
            } catch (const CommonException&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        FAIL() << "the combined search never ended";
    }

    fs::path dir, previous;
    VtMarvolinSpyImpl* facade = nullptr;
};

TEST_F(FacadeSuit, ProgressListingAndRelease) {
    double progress = -1;
    uint32_t count = 7;
    bool completed = true;
    VtMarvolin::ExtensionCounts perExtension;
    facade->getSuitSearchProgress(progress, count, perExtension, completed);
    EXPECT_EQ(progress, 0.0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(completed);
    VtMarvolin::Partitions partitions;
    facade->listSuitPartitions(0, partitions);
    EXPECT_TRUE(partitions.empty());

    search(0);
    facade->getSuitSearchProgress(progress, count, perExtension, completed);
    EXPECT_EQ(progress, 1.0);
    EXPECT_TRUE(completed);
    VtMarvolin::Paths paths;
    facade->listSuitQuarneloSearchedPaths(paths, 0, 100);
    EXPECT_EQ(paths.size(), count);
    facade->listSuitPartitions(0, partitions);
    // The plain FAT listing names the combined kind.
    EXPECT_NE(messageOf([&] { facade->listFatPaths(paths, 0, 10); }).find("type[4]"),
              std::string::npos);
    // A number that names no node lists nothing.
    paths.clear();
    facade->listSuitNtfsScannedPaths(paths, 0, 10, 99);
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(messageOf([&] { facade->listSuitFatPaths(paths, 0, 10, 99); }),
              "The fat collected database is NOT exists!");
    // A second combined search frees the first result (the leak check sees the rest).
    search(1);
    facade->getSuitSearchProgress(progress, count, perExtension, completed);
    EXPECT_TRUE(completed);
}

} // namespace
