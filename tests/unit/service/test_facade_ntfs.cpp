// The facade's NTFS operations over the committed NTFS fixture volume: the listing window
// through the temporary array and its refusal, the result-kind error, a background
// undelete that an older stored error does not fail, and the answers without a result.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "CommonException.h"
#include "VtMarvolinSpyImpl.h"
#include "core/velto_session.h"
#include "facade_kit.h"

using velto::common::CommonException;
using velto::marvolin::VtMarvolin;
using velto::marvolin::VtMarvolinSpyImpl;

namespace {

namespace fs = std::filesystem;

class FacadeNtfs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vtmv-facade-ntfs-" + std::to_string(getpid()));
        fs::create_directories(dir / "out");
        const char* source = getenv("VTMV_SOURCE_DIR");
        const std::string xz = std::string(source != nullptr ? source : ".") +
                               "/tests/fixtures/ntfs-undelete.img.xz";
        ASSERT_EQ(system(("xz -dc '" + xz + "' > '" + (dir / "v.img").string() + "'").c_str()), 0);
        std::ofstream(dir / "machine.json") << R"({"disks": [{"path": "v.img"}]})";
        setenv("VTMV_MACHINE", (dir / "machine.json").c_str(), 1);
        facade = VtMarvolinSpyImpl::getInstance();
        facade->reset();
        VtMarvolin::Disks disks;
        facade->listDisks(disks);
        VtMarvolin::Partitions partitions;
        facade->listPartitions(0, partitions);
        ASSERT_EQ(partitions.size(), 1u);
    }
    void TearDown() override {
        facade->reset();
        unsetenv("VTMV_MACHINE");
        fs::remove_all(dir);
    }


    fs::path dir;
    VtMarvolinSpyImpl* facade = nullptr;
};

TEST_F(FacadeNtfs, ListingUndeleteAndResultKinds) {
    VtMarvolin::Paths paths;
    // Without a result: an empty listing and nothing undeleted.
    facade->listNtfsScannedPaths(paths, 0, 10);
    EXPECT_TRUE(paths.empty());
    uint32_t zero = 0;
    EXPECT_EQ(facade->undeleteNtfsScannedPaths((dir / "out").string(), &zero, 1), 0u);

    facade->startNtfsScanPartitionThread(0);
    finishTask(facade, &VtMarvolinSpyImpl::joinNtfsScanPartitionThread);
    facade->listNtfsScannedPaths(paths, 0, 20000); // above the 10240 of the shared buffer
    EXPECT_EQ(paths.size(), 1508u);
    facade->listNtfsScannedPaths(paths, 1508, 5);
    EXPECT_TRUE(paths.empty());
    EXPECT_THROW(facade->listNtfsScannedPaths(paths, 0, 3947581), std::length_error);

    // A preview whose first item is larger than the whole buffer answers it as unreadable
    // and goes on with the next.
    uint32_t resident = 0, small = 0;
    facade->listNtfsScannedPaths(paths, 0, 20000);
    for (const auto& path : paths) {
        if (path->getPathFullname() == "resident.txt")
            resident = path->getPathNo();
        if (path->getPathFullname() == "gone/a.txt")
            small = path->getPathNo();
    }
    char buffer[200];
    uint32_t used = 0;
    EXPECT_EQ(facade->readNtfsFileContents({resident, small}, buffer, sizeof(buffer), used), 2u);
    EXPECT_EQ(used, 8u + 8u + 120u);
    int32_t first = 0;
    memcpy(&first, buffer + 4, 4);
    EXPECT_EQ(first, -1);
    // Asked for alone, it is refused for its size, with the limit.
    EXPECT_EQ(messageOf([&] {
                  facade->readNtfsFileContents({resident}, buffer, sizeof(buffer), used);
              }),
              "The file[" + std::to_string(resident) +
                  "] is too large to preview: a preview holds at most 192 bytes of a file!");
    // A small file alone is still given.
    EXPECT_EQ(facade->readNtfsFileContents({small}, buffer, sizeof(buffer), used), 1u);

    // A result of another kind is refused by name.
    velto_session_t* s = global_vaz_velto_session;
    s->result_type = VELTO_RESULT_QUARNELO;
    try {
        facade->listNtfsScannedPaths(paths, 0, 1);
        ADD_FAILURE() << "no error";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getMessage(), "The global session result type[3] not of NTFS scanned files!");
    }
    s->result_type = VELTO_RESULT_NTFS_UNDELETE;

    // An error another task left in the session does not fail the background undelete.
    set_velto_incident(s->velto_incident, -1, "] not about FAT!", "src/VtMarvolinSpyImpl",
                       "collectFatPath", 1);
    uint32_t numbers[] = {0, 1, 2};
    facade->startNtfsUndeletePathsThread((dir / "out").string(), numbers, 3);
    finishTask(facade, &VtMarvolinSpyImpl::joinNtfsUndeletePathsThread);
    double progress = 0;
    uint32_t count = 0;
    bool completed = false;
    facade->getNtfsUndeletePathsProgress(progress, count, completed);
    EXPECT_TRUE(completed);
    EXPECT_EQ(count, 3u);
    EXPECT_DOUBLE_EQ(progress, 1.0);

    // The range ends at the last entry and counts the files it wrote.
    fs::create_directories(dir / "range");
    facade->startNtfsUndeleteSpecifiedRangePathsThread((dir / "range").string(), 1505, 100);
    finishTask(facade, &VtMarvolinSpyImpl::joinNtfsUndeletePathsThread);
    facade->getNtfsUndeletePathsProgress(progress, count, completed);
    EXPECT_EQ(count, 3u);
    EXPECT_DOUBLE_EQ(progress, 1.0);
    // A first number past the end is the task's error, a chosen one the call's.
    const std::string past = "The path number[1508] is past the end of the 1508 scanned files!";
    facade->startNtfsUndeleteSpecifiedRangePathsThread((dir / "range").string(), 1508, 5);
    finishTask(facade, &VtMarvolinSpyImpl::joinNtfsUndeletePathsThread);
    EXPECT_EQ(messageOf([&] { facade->getNtfsUndeletePathsProgress(progress, count, completed); }),
              past);
    uint32_t chosen[] = {0, 1508};
    EXPECT_EQ(messageOf([&] { facade->undeleteNtfsScannedPaths((dir / "range").string(), chosen, 2); }),
              past);
    // A target into which nothing can be written: every file is reported as not written.
    std::ofstream(dir / "blocked") << "a file, not a folder";
    EXPECT_EQ(messageOf([&] { facade->undeleteNtfsScannedPaths((dir / "blocked").string(), chosen, 1); }),
              "Failed to write 1 of 1 scanned files into the target directory!");
}

} // namespace
