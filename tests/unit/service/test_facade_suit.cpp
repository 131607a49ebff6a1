// The facade's combined search over a disk holding a FAT16 and an NTFS volume in
// unpartitioned space: the progress before and after, the listings of the carving part and
// of the nodes, the kind error of the plain FAT listing, and the release of a result by the
// next combined search (the leak check of the sanitizer build sees what stays); then the
// combined search over suit.img, whose lost volumes are large enough to be examined: one
// node per volume, the operations on each node, and the release past a failed scan.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <tuple>
#include <vector>

#include "CommonException.h"
#include "VtMarvolinSpyImpl.h"
#include "fixtures.h"
#include "facade_kit.h"

using velto::common::CommonException;
using velto::marvolin::VtMarvolin;
using velto::marvolin::VtMarvolinSpyImpl;
using velto::marvolin::VtPartition;
using velto::marvolin::VtPath;

namespace {

namespace fs = std::filesystem;

const uint64_t MIB = 1024 * 1024;
const uint64_t FAT_START = 1 * MIB;   // the FAT16 volume of mbr.img, 16 MiB
const uint64_t NTFS_START = 17 * MIB; // ntfs-deleted.img, 8 MiB

std::vector<char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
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
    // The volumes are too small to be kept as lost partitions: no node.
    EXPECT_TRUE(partitions.empty());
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

// The combined search's query answers its own search, whatever runs after it: a carving
// search of another disk with a count of its own, then an NTFS scan that fails.
TEST_F(FacadeSuit, ItsQueryKeepsTheFiguresOfItsOwnSearch) {
    search(0);
    double progress = -1;
    uint32_t count = 0;
    bool completed = false;
    VtMarvolin::ExtensionCounts perExtension;
    facade->getSuitSearchProgress(progress, count, perExtension, completed);
    const uint32_t found = count;
    ASSERT_GT(found, 0u);
    EXPECT_TRUE(completed);

    // The carving search looks for JPEG only, so that its count differs from the combined
    // search's; the choice is put back afterwards.
    VtMarvolin::Extensions rows;
    facade->listQuarneloSearchableExtensions(rows);
    std::vector<uint32_t> chosen;
    for (const auto& r : rows)
        if (r->isEnableSearch())
            chosen.push_back(r->getExtensionNo());
    facade->enableQuarneloSearchingExtensions({150});
    facade->startQuarneloSearchDiskThread(1, 0);
    finishTask(facade, &VtMarvolinSpyImpl::joinQuarneloSearchThread);
    facade->enableQuarneloSearchingExtensions(chosen);
    uint32_t carved = 0;
    facade->getQuarneloSearchProgress(progress, carved, perExtension, completed);
    EXPECT_TRUE(completed);
    // Two counts that differ, or the checks below could not tell the two queries apart.
    ASSERT_NE(carved, found);
    facade->startNtfsScanPartitionThread(0);
    finishTask(facade, &VtMarvolinSpyImpl::joinNtfsScanPartitionThread);
    EXPECT_NE(messageOf([&] { facade->getNtfsScanPartitionProgress(progress, count, completed); }),
              "");

    progress = -1;
    count = 0;
    completed = false;
    EXPECT_EQ(messageOf([&] {
                  facade->getSuitSearchProgress(progress, count, perExtension, completed);
              }),
              "");
    EXPECT_EQ(std::make_tuple(progress, count, completed), std::make_tuple(1.0, found, true));
    // The carving search keeps its own too.
    uint32_t again = 0;
    EXPECT_EQ(messageOf([&] {
                  facade->getQuarneloSearchProgress(progress, again, perExtension, completed);
              }),
              "");
    EXPECT_EQ(again, carved);
}

// suit.img (tests/fixtures/make_suit_image.sh): in unpartitioned space a FAT32 volume, an
// NTFS volume whose MFT is gone and an NTFS volume, each a little over 1 GiB. The carving
// meets five boot sectors: each volume's own, the FAT32 backup (sector 6 of the volume) and
// the broken volume's backup in its last sector; each is taken for the start of a lost
// partition, and the NTFS backup of the last volume is not, as it would end past the disk.
const uint64_t VOLUME = 2129920;
const uint64_t FAT_SECTOR = 2048;
const uint64_t BROKEN_SECTOR = FAT_SECTOR + VOLUME;
const uint64_t NTFS_SECTOR = BROKEN_SECTOR + VOLUME;
const uint32_t FAT_NODE = 1, NTFS_NODE = 5;

// The image as its data extents and their bytes: a write anywhere, also into a hole,
// changes it. Reads only the allocated part of the sparse image.
std::string sparseDigest(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "";
    const off_t size = lseek(fd, 0, SEEK_END);
    std::string digest = std::to_string(size);
    std::vector<char> bytes;
    for (off_t at = 0; at < size;) {
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0)
            break;
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        bytes.resize(static_cast<size_t>(hole - data));
        if (pread(fd, bytes.data(), bytes.size(), data) != static_cast<ssize_t>(bytes.size())) {
            close(fd);
            return "";
        }
        digest += ";" + std::to_string(data) + "+" + std::to_string(bytes.size()) + ":" +
                  sha256_hex(bytes.data(), bytes.size());
        at = hole;
    }
    close(fd);
    return digest;
}

std::string sample(const std::string& name) {
    const char* source = getenv("VTMV_SOURCE_DIR");
    const std::vector<char> bytes =
        read_file(std::string(source != nullptr ? source : "") + "/tests/fixtures/samples/" + name);
    return std::string(bytes.begin(), bytes.end());
}

// The items of a content buffer: id to bytes (a length of -1 gives "<unreadable>").
std::map<uint32_t, std::string> itemsOf(const char* buffer, uint32_t used) {
    std::map<uint32_t, std::string> items;
    for (uint32_t at = 0; at + 8 <= used;) {
        uint32_t id = 0;
        int32_t length = 0;
        memcpy(&id, buffer + at, 4);
        memcpy(&length, buffer + at + 4, 4);
        at += 8;
        if (length < 0) {
            items[id] = "<unreadable>";
            continue;
        }
        items[id] = std::string(buffer + at, static_cast<size_t>(length));
        at += static_cast<uint32_t>(length);
    }
    return items;
}

// The contents of every file below dir, by path relative to it.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) {
            const std::vector<char> bytes = read_file(entry.path().string());
            files[fs::relative(entry.path(), dir).string()] = std::string(bytes.begin(), bytes.end());
        }
    return files;
}

class FacadeSuitLost : public ::testing::Test {
protected:
    void SetUp() override {
        image = fixture_path("suit.img");
        ASSERT_FALSE(image.empty()) << "fixture suit.img missing (make_images.sh)";
        digest = sparseDigest(image);
        ASSERT_FALSE(digest.empty());
        dir = fs::temp_directory_path() / ("vtmv-facade-suit-lost-" + std::to_string(getpid()));
        for (const char* target : {"carved", "ntfs", "fat"})
            fs::create_directories(dir / target);
        std::ofstream(dir / "machine.json") << R"({"disks": [{"path": ")" << image << R"("}]})";
        setenv("VTMV_MACHINE", (dir / "machine.json").c_str(), 1);
        facade = VtMarvolinSpyImpl::getInstance();
        facade->reset();
        VtMarvolin::Disks disks;
        facade->listDisks(disks);
        ASSERT_EQ(disks.size(), 1u);
        // Only the JPEG format is searched: the carving phase stays short.
        VtMarvolin::Extensions rows;
        facade->listQuarneloSearchableExtensions(rows);
        for (const auto& r : rows) {
            if (r->isEnableSearch())
                enabled.push_back(r->getExtensionNo());
            if (r->getExtension() == "jpg")
                jpg = r->getExtensionNo();
        }
        ASSERT_NE(jpg, UINT32_MAX);
    }
    void TearDown() override {
        facade->reset();
        facade->enableQuarneloSearchingExtensions(enabled);
        unsetenv("VTMV_MACHINE");
        fs::remove_all(dir);
        EXPECT_EQ(sparseDigest(image), digest) << "suit.img changed";
    }

    std::string image, digest;
    fs::path dir;
    VtMarvolinSpyImpl* facade = nullptr;
    std::vector<uint32_t> enabled;
    uint32_t jpg = UINT32_MAX;
};

TEST_F(FacadeSuitLost, OneNodePerLostVolumeAndItsOperations) {
    // Without a combined result.
    VtMarvolin::Paths paths;
    char buffer[64 * 1024];
    uint32_t used = 0, count = 7;
    EXPECT_EQ(messageOf([&] { facade->changeSuitFatCurrentDirectory(0, "/", 1); }),
              "The global session result type[0] not about FAT!");
    EXPECT_EQ(facade->readFileContentsInSuitFatCurrentDirectory({2}, buffer, sizeof(buffer), used, 1),
              0u);
    EXPECT_EQ(messageOf([&] { facade->getSuitNtfsScannedPathDb(count, 1); }), "Not yet implemented!");
    uint32_t first = 0;
    EXPECT_EQ(VtMarvolinSpyImpl::undeleteSuitNtfsScannedPaths((dir / "none").string(), &first, 1,
                                                              NTFS_NODE),
              0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(messageOf([&] {
                  facade->enableSuitSearchingExtensions(std::vector<uint32_t>(513, 1));
              }),
              "The extensionNos[513] too many!");
    double progress = 0;
    bool completed = false;
    facade->startSuitQuarneloRecoveryPathsThread((dir / "none").string(), 0, 0, 10);
    finishTask(facade, &VtMarvolinSpyImpl::joinSuitQuarneloRecoveryPathsThread);
    EXPECT_EQ(messageOf([&] { facade->getQuarneloRecoveryPathsProgress(progress, count, completed); }),
              "The global session result type[0] not of Suit searched files!");
    uint32_t none[] = {0};
    facade->startSuitNtfsUndeletePathsThread((dir / "none").string(), none, 1, 1);
    finishTask(facade, &VtMarvolinSpyImpl::joinSuitNtfsUndeletePathsThread);
    EXPECT_EQ(messageOf([&] { facade->getNtfsUndeletePathsProgress(progress, count, completed); }),
              "The global session result type[0] not of NTFS scanned files!");
    facade->startSuitFatUndeletePathsThread((dir / "none").string(), 3, {{"/", 2, 0}}, 1);
    finishTask(facade, &VtMarvolinSpyImpl::joinSuitFatUndeletePathsThread);
    EXPECT_EQ(messageOf([&] { facade->getFatUndeletePathsProgress(progress, count, completed); }),
              "The global session result type[0] not about FAT!");
    EXPECT_TRUE(completed);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(fs::exists(dir / "none"));

    // The search: the carving phase answers 0.9 times the carving progress, then 1.0.
    facade->enableSuitSearchingExtensions({jpg});
    VtMarvolin::Extensions rows;
    facade->listQuarneloSearchableExtensions(rows);
    for (const auto& r : rows)
        EXPECT_EQ(r->isEnableSearch(), r->getExtensionNo() == jpg) << r->getExtension();
    facade->startSuitSearchDiskThread(0, 0);
    VtMarvolin::ExtensionCounts perExtension;
    int carvingSeen = 0;
    bool ended = false;
    for (int i = 0; i < 12000 && !ended; i++) {
        double before = -1, after = -1;
        uint32_t countBefore = 0, countAfter = 0;
        bool ignored = false;
        try {
            VtMarvolinSpyImpl::getSessionProgress(before, countBefore, ignored);
            facade->getSuitSearchProgress(progress, count, perExtension, completed);
            VtMarvolinSpyImpl::getSessionProgress(after, countAfter, ignored);
        } catch (const CommonException&) {
            // A partition step's error, raised until the next step clears it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        EXPECT_GE(progress, 0.0);
        EXPECT_LE(progress, 1.0);
        if (!completed && progress > 0.0 && progress < 0.9 && before <= after &&
            countBefore <= countAfter) {
            carvingSeen++;
            EXPECT_GE(progress, 0.9 * before - 1e-9);
            EXPECT_LE(progress, 0.9 * after + 1e-9);
            EXPECT_GE(count, countBefore);
            EXPECT_LE(count, countAfter);
        }
        try {
            facade->joinSuitSearchThread();
            ended = true;
        } catch (const CommonException&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(ended) << "the combined search never ended";
    EXPECT_GT(carvingSeen, 0);
    facade->getSuitSearchProgress(progress, count, perExtension, completed);
    EXPECT_EQ(progress, 1.0);
    EXPECT_TRUE(completed);

    // A node per lost FAT or NTFS partition, numbered from 1 in the disk's order.
    VtMarvolin::Partitions partitions;
    facade->listSuitPartitions(0, partitions);
    ASSERT_EQ(partitions.size(), 5u);
    const uint64_t starts[] = {FAT_SECTOR, FAT_SECTOR + 6, BROKEN_SECTOR, NTFS_SECTOR - 1,
                               NTFS_SECTOR};
    const uint32_t fat32 = VtPartition::PARTITION_TYPE_FAT32, ntfs = VtPartition::PARTITION_TYPE_NTFS;
    const uint32_t kinds[] = {fat32, fat32, ntfs, ntfs, ntfs};
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(partitions[i]->getPartitionNo(), i + 1);
        EXPECT_EQ(partitions[i]->getStartSector(), starts[i]);
        EXPECT_EQ(partitions[i]->getPartitionType(), kinds[i]);
    }
    EXPECT_TRUE(perExtension.empty());

    // The carving part: both copies of the photo, previewed and recovered.
    facade->listSuitQuarneloSearchedPaths(paths, 0, 1000);
    ASSERT_EQ(paths.size(), count);
    const std::string photo = sample("photo.jpg");
    std::vector<uint32_t> carved;
    for (const auto& p : paths)
        carved.push_back(p->getPathNo());
    ASSERT_EQ(carved.size(), 2u);
    ASSERT_EQ(facade->readSuitQuarneloFileContents(carved, buffer, sizeof(buffer), used), 2u);
    for (const auto& item : itemsOf(buffer, used))
        EXPECT_EQ(item.second, photo) << "carved item " << item.first;
    facade->startSuitQuarneloRecoveryPathsThread((dir / "carved").string(), 0, 0, count);
    finishTask(facade, &VtMarvolinSpyImpl::joinSuitQuarneloRecoveryPathsThread);
    facade->getQuarneloRecoveryPathsProgress(progress, count, completed);
    EXPECT_TRUE(completed);
    EXPECT_EQ(progress, 1.0);
    const auto recovered = filesBelow(dir / "carved");
    int photos = 0;
    for (const auto& file : recovered)
        photos += file.second == photo ? 1 : 0;
    EXPECT_EQ(photos, 2);

    // The nodes of the scans that failed hold nothing.
    for (uint32_t node : {3u, 4u}) {
        paths.clear();
        facade->listSuitNtfsScannedPaths(paths, 0, 100, node);
        EXPECT_TRUE(paths.empty()) << node;
        EXPECT_EQ(facade->readSuitNtfsFileContents({0}, buffer, sizeof(buffer), used, node), 0u);
    }

    // The NTFS node: listing, preview and undelete of the deleted files (one in its record,
    // one in clusters); the live file in its record is listed too.
    facade->listSuitNtfsScannedPaths(paths, 0, 1000, NTFS_NODE);
    std::map<std::string, uint32_t> ntfsPaths;
    for (const auto& p : paths)
        ntfsPaths[p->getPathFullname()] = p->getPathNo();
    EXPECT_EQ(ntfsPaths.count("README.TXT"), 1u);
    const std::map<std::string, std::string> ntfsFiles = {{"small.txt", sample("small.txt")},
                                                          {"big.txt", sample("big.txt")}};
    std::vector<uint32_t> numbers;
    for (const auto& f : ntfsFiles) {
        ASSERT_EQ(ntfsPaths.count(f.first), 1u) << f.first;
        numbers.push_back(ntfsPaths[f.first]);
    }
    ASSERT_EQ(facade->readSuitNtfsFileContents(numbers, buffer, sizeof(buffer), used, NTFS_NODE),
              2u);
    const auto ntfsItems = itemsOf(buffer, used);
    for (const auto& f : ntfsFiles)
        EXPECT_EQ(ntfsItems.at(ntfsPaths[f.first]), f.second) << f.first;
    facade->startSuitNtfsUndeletePathsThread((dir / "ntfs").string(), numbers.data(),
                                             static_cast<uint32_t>(numbers.size()), NTFS_NODE);
    finishTask(facade, &VtMarvolinSpyImpl::joinSuitNtfsUndeletePathsThread);
    facade->getNtfsUndeletePathsProgress(progress, count, completed);
    EXPECT_TRUE(completed);
    EXPECT_EQ(progress, 1.0);
    EXPECT_EQ(filesBelow(dir / "ntfs"), ntfsFiles);
    // The same undelete in the caller's thread: the count of files written, nothing on a
    // node that is no NTFS one or holds nothing, and a number past the end refused.
    fs::create_directories(dir / "again");
    EXPECT_EQ(VtMarvolinSpyImpl::undeleteSuitNtfsScannedPaths(
                  (dir / "again").string(), numbers.data(),
                  static_cast<uint32_t>(numbers.size()), NTFS_NODE),
              2u);
    EXPECT_EQ(filesBelow(dir / "again"), ntfsFiles);
    for (uint32_t node : {FAT_NODE, 3u, 6u})
        EXPECT_EQ(VtMarvolinSpyImpl::undeleteSuitNtfsScannedPaths(
                      (dir / "again").string(), numbers.data(), 1, node),
                  0u)
            << node;
    uint32_t past = static_cast<uint32_t>(paths.size());
    EXPECT_EQ(messageOf([&] {
                  VtMarvolinSpyImpl::undeleteSuitNtfsScannedPaths((dir / "again").string(),
                                                                  &past, 1, NTFS_NODE);
              }),
              "The path number[" + std::to_string(past) + "] is past the end of the " +
                  std::to_string(past) + " scanned files!");
    EXPECT_EQ(filesBelow(dir / "again"), ntfsFiles);

    // The FAT node: its path database, the current directory, previews and undelete,
    // deleted files included.
    uint32_t total = 0;
    ASSERT_NE(facade->getSuitFatCollectedPathDb(total, FAT_NODE), nullptr);
    facade->listSuitFatPaths(paths, 0, 1000, FAT_NODE);
    EXPECT_EQ(paths.size(), total);
    std::map<std::string, std::shared_ptr<VtPath>> fat;
    for (const auto& p : paths)
        fat[p->getPathFullname()] = p;
    for (const char* name : {"/README.TXT", "/docs", "/docs/photo.jpg", "/docs/big.txt"})
        ASSERT_EQ(fat.count(name), 1u) << name;
    std::shared_ptr<VtPath> oldOne;
    for (const auto& p : paths)
        if ((p->getPathAttrs() & 0x80000) != 0 && p->getPathSize() == sample("old-one.txt").size())
            oldOne = p;
    ASSERT_NE(oldOne, nullptr) << "the deleted docs/old-one.txt is not listed";
    const uint32_t docs = fat["/docs"]->getInode();
    facade->changeSuitFatCurrentDirectory(docs, "/docs", FAT_NODE);
    const std::vector<uint32_t> inodes = {fat["/docs/photo.jpg"]->getInode(),
                                          fat["/docs/big.txt"]->getInode(), oldOne->getInode()};
    ASSERT_EQ(facade->readFileContentsInSuitFatCurrentDirectory(inodes, buffer, sizeof(buffer),
                                                                used, FAT_NODE),
              3u);
    const auto fatItems = itemsOf(buffer, used);
    EXPECT_EQ(fatItems.at(inodes[0]), photo);
    EXPECT_EQ(fatItems.at(inodes[1]), sample("big.txt"));
    EXPECT_EQ(fatItems.at(inodes[2]), sample("old-one.txt"));
    // With the number of an NTFS node, or of none, there is no FAT database.
    for (uint32_t node : {3u, 5u, 6u}) {
        EXPECT_EQ(messageOf([&] {
                      facade->readFileContentsInSuitFatCurrentDirectory(inodes, buffer,
                                                                        sizeof(buffer), used, node);
                  }),
                  "The fat collected database is NOT exists!")
            << node;
        EXPECT_EQ(messageOf([&] { facade->listSuitFatPaths(paths, 0, 10, node); }),
                  "The fat collected database is NOT exists!")
            << node;
    }
    facade->startSuitFatUndeletePathsThread((dir / "fat").string(), 3, {{"/docs", docs, 0}},
                                            FAT_NODE);
    finishTask(facade, &VtMarvolinSpyImpl::joinSuitFatUndeletePathsThread);
    facade->getFatUndeletePathsProgress(progress, count, completed);
    EXPECT_TRUE(completed);
    EXPECT_EQ(progress, 1.0);
    EXPECT_EQ(count, 3u);
    const auto fatFiles = filesBelow(dir / "fat");
    EXPECT_EQ(fatFiles.size(), 3u);
    EXPECT_EQ(fatFiles.at("docs/photo.jpg"), photo);
    EXPECT_EQ(fatFiles.at("docs/big.txt"), sample("big.txt"));
    int oldOnes = 0;
    for (const auto& file : fatFiles)
        oldOnes += file.second == sample("old-one.txt") ? 1 : 0;
    EXPECT_EQ(oldOnes, 1);
    // The undelete went back to the directory it started from.
    used = 0;
    EXPECT_EQ(facade->readFileContentsInSuitFatCurrentDirectory({inodes[1]}, buffer,
                                                                sizeof(buffer), used, FAT_NODE),
              1u);
    EXPECT_EQ(itemsOf(buffer, used).at(inodes[1]), sample("big.txt"));
    // Closed, the node's database is gone.
    facade->closeSuitFatCollectedPathDb(FAT_NODE);
    EXPECT_EQ(messageOf([&] { facade->getSuitFatCollectedPathDb(total, FAT_NODE); }),
              "The fat collected database is NOT exists!");

    // Freeing the combined result, failed nodes included, leaves no error behind.
    facade->reset();
    EXPECT_EQ(messageOf([&] { VtMarvolinSpyImpl::getSessionProgress(progress, count, completed); }),
              "");
}

// A combined search runs the carving engine, whose signature tables the guess of a FAT
// undelete also builds (and refuses to build while they are in use): after the search, a
// deleted photo written around a live file still gets its guess and comes back whole, and
// so it does after a stopped combined search. The photo is make_straddle_image.sh's; the
// volume is made here by mkfs.fat and mtools: a.bin (3 clusters) and live.bin written,
// a.bin deleted, the photo written into a.bin's clusters and on past live.bin, then deleted.
TEST(FacadeSuitThenFat, TheFatGuessAfterACombinedSearch) {
    const fs::path dir =
        fs::temp_directory_path() / ("vtmv-facade-suit-fat-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const char* source = getenv("VTMV_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "VTMV_SOURCE_DIR is not set";
    const std::string make =
        "set -e; cd '" + dir.string() + "'; bash '" + source +
        "/tests/fixtures/make_straddle_image.sh' . >/dev/null; "
        "export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null SOURCE_DATE_EPOCH=1577880000; "
        "head -c 6144 /dev/zero | tr '\\0' A > a.bin; head -c 2048 /dev/zero | tr '\\0' L > live.bin; "
        "rm -f around.img; "
        "mkfs.fat -C -F 16 -s 4 -n AROUND --invariant -i 41524e44 around.img 16384 >/dev/null; "
        "mcopy -i around.img a.bin live.bin ::; mdel -i around.img ::a.bin; "
        "mcopy -i around.img photo.jpg ::PHOTO.JPG; mdel -i around.img ::PHOTO.JPG";
    ASSERT_EQ(std::system(("bash -c \"" + make + "\"").c_str()), 0);
    const std::vector<char> photo = read_file((dir / "photo.jpg").string());
    ASSERT_FALSE(photo.empty());
    std::ofstream(dir / "machine.json") << R"({"disks": [{"path": "around.img"}]})";
    setenv("VTMV_MACHINE", (dir / "machine.json").c_str(), 1);
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    VtMarvolinSpyImpl* facade = VtMarvolinSpyImpl::getInstance();
    facade->reset();
    VtMarvolin::Disks disks;
    facade->listDisks(disks);
    VtMarvolin::Partitions partitions;
    facade->listPartitions(0, partitions);
    ASSERT_EQ(partitions.size(), 1u);
    const uint32_t partitionNo = partitions[0]->getPartitionNo();

    // Before any search, after one, after a stopped one.
    for (const std::string run : {"first", "searched", "stopped"}) {
        SCOPED_TRACE(run);
        if (run != "first") {
            facade->startSuitSearchDiskThread(0, 0);
            if (run == "stopped")
                facade->terminateCurrentTask();
            finishTask(facade, &VtMarvolinSpyImpl::joinSuitSearchThread);
        }
        facade->initFatUndeletion(partitionNo);
        const fs::path target = dir / run;
        fs::create_directories(target);
        VtMarvolin::Paths deleted;
        facade->listPathsInFatCurrentDirectory(deleted, 2, 0, 100);
        VtMarvolin::Inodes inodes;
        for (const auto& path : deleted)
            if (path->getPathFullname().ends_with("HOTO.JPG"))
                inodes.push_back(static_cast<uint32_t>(path->getInode()));
        ASSERT_EQ(inodes.size(), 1u);
        EXPECT_EQ(facade->undeletePathsInFatCurrentDirectory(target.string(), inodes), 1u);
        const auto written = fs::directory_iterator(target);
        ASSERT_NE(written, fs::directory_iterator());
        EXPECT_EQ(read_file(written->path().string()), photo);
    }
    facade->reset();
    unsetenv("VTMV_MACHINE");
    fs::current_path(previous);
    fs::remove_all(dir);
}

} // namespace
