// A stop sent at once after the start of each background task of the facade, over real
// volumes: mbr.img (FAT16, NTFS, ...), ntfs-deleted.img and a large empty disk with one
// partition. The test holds the engine while it starts the task and sends the stop, so the
// worker begins only after the stop, as on a busy machine; the task must end stopped (its
// progress below 1) instead of running to its end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "CommonException.h"
#include "VtMarvolinSpyImpl.h"
#include "core/velto_session.h"
#include "facade_kit.h"
#include "fixtures.h"

using velto::marvolin::VtMarvolin;
using velto::marvolin::VtMarvolinSpyImpl;

namespace {

namespace fs = std::filesystem;

typedef VtMarvolinSpyImpl Facade;

const uint32_t FAT16_PARTITION = 0;  // the first partition of mbr.img
const uint32_t NTFS_DISK = 1;        // ntfs-deleted.img, a whole-disk NTFS volume
const uint32_t NTFS_PARTITION = NTFS_DISK << 8;
const uint32_t EMPTY_DISK = 2;       // 3 GiB of zeros, searched for many seconds
const uint32_t EMPTY_PARTITION = EMPTY_DISK << 8;

class FacadeStop : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string mbr = fixture_path("mbr.img");
        const std::string ntfs = fixture_path("ntfs-deleted.img");
        ASSERT_FALSE(mbr.empty() || ntfs.empty()) << "fixtures mbr.img, ntfs-deleted.img";
        dir = fs::temp_directory_path() / ("vtmv-facade-stop-" + std::to_string(getpid()));
        fs::create_directories(dir / "out");
        // A sparse disk whose MBR holds one partition over nearly all of it.
        {
            std::vector<unsigned char> sector(512, 0);
            const uint32_t start = 2048, sectors = 6 * 1024 * 1024 - 4096;
            unsigned char* entry = &sector[446];
            entry[4] = 0x83;
            for (int i = 0; i < 4; i++) {
                entry[8 + i] = static_cast<unsigned char>(start >> (8 * i));
                entry[12 + i] = static_cast<unsigned char>(sectors >> (8 * i));
            }
            sector[510] = 0x55;
            sector[511] = 0xAA;
            std::ofstream out(dir / "empty.img", std::ios::binary);
            out.write(reinterpret_cast<const char*>(sector.data()), sector.size());
        }
        fs::resize_file(dir / "empty.img", 3ull << 30);
        std::ofstream(dir / "machine.json") << R"({"disks": [{"path": ")" << mbr
                                            << R"("}, {"path": ")" << ntfs
                                            << R"("}, {"path": "empty.img"}]})";
        setenv("VTMV_MACHINE", (dir / "machine.json").c_str(), 1);
        previous = fs::current_path();
        fs::current_path(dir); // the carving session file goes here
        facade = Facade::getInstance();
        facade->reset();
        VtMarvolin::Disks disks;
        facade->listDisks(disks);
        ASSERT_EQ(disks.size(), 3u);
        for (uint32_t d = 0; d < 3; d++) {
            VtMarvolin::Partitions partitions;
            facade->listPartitions(d, partitions);
        }
    }
    void TearDown() override {
        facade->reset();
        unsetenv("VTMV_MACHINE");
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    // start and the stop while the test holds the engine: the worker can only begin
    // after both.
    void startThenStop(const std::function<void()>& start) {
        std::unique_lock<std::mutex> engine = Facade::lockEngine("startThenStop");
        start();
        facade->terminateCurrentTask();
    }

    // A task run to its end, to make the result that the next task works on.
    void run(const std::function<void()>& start, void (Facade::*join)()) {
        start();
        finishTask(facade, join);
    }

    fs::path dir, previous;
    Facade* facade = nullptr;
};

TEST_F(FacadeStop, EveryTaskStoppedAtOnceAfterItsStartEndsStopped) {
    const std::string out = (dir / "out").string();
    double progress = -1;
    uint32_t count = 0;
    bool completed = false;
    VtMarvolin::ExtensionCounts perExtension;

    // NTFS scan, then both forms of the undelete over a full scan's result.
    startThenStop([&] { facade->startNtfsScanPartitionThread(NTFS_PARTITION); });
    finishTask(facade, &Facade::joinNtfsScanPartitionThread);
    facade->getNtfsScanPartitionProgress(progress, count, completed);
    EXPECT_LT(progress, 1.0) << "NTFS scan";
    run([&] { facade->startNtfsScanPartitionThread(NTFS_PARTITION); },
        &Facade::joinNtfsScanPartitionThread);
    facade->getNtfsScanPartitionProgress(progress, count, completed);
    ASSERT_GE(count, 2u);
    const uint32_t found = count;
    std::vector<uint32_t> all(found);
    for (uint32_t i = 0; i < found; i++)
        all[i] = i;
    startThenStop([&] { facade->startNtfsUndeletePathsThread(out, all.data(), found); });
    finishTask(facade, &Facade::joinNtfsUndeletePathsThread);
    facade->getNtfsUndeletePathsProgress(progress, count, completed);
    EXPECT_LT(progress, 1.0) << "NTFS undelete of chosen files";
    startThenStop([&] { facade->startNtfsUndeleteSpecifiedRangePathsThread(out, 0, found); });
    finishTask(facade, &Facade::joinNtfsUndeletePathsThread);
    facade->getNtfsUndeletePathsProgress(progress, count, completed);
    EXPECT_LT(progress, 1.0) << "NTFS undelete of a range";

    // FAT path walk and partition-wide undelete.
    facade->initFatUndeletion(FAT16_PARTITION);
    startThenStop([&] { facade->startFatCollectPathsThread(); });
    finishTask(facade, &Facade::joinFatCollectPathsThread);
    facade->getFatCollectPathsProgress(progress, count, completed);
    EXPECT_LT(progress, 1.0) << "FAT path walk";
    startThenStop([&] { facade->startFatUndeletePathsThread(out, 3, {{"/", 0, 0}}); });
    finishTask(facade, &Facade::joinFatUndeletePathsThread);
    facade->getFatUndeletePathsProgress(progress, count, completed);
    EXPECT_LT(progress, 1.0) << "FAT undelete";

    // Carving searches of the empty disk and of its partition (the search looks at the
    // stop request once a second), then a recovery over the files of a full search.
    startThenStop([&] { facade->startQuarneloSearchDiskThread(EMPTY_DISK, 0); });
    finishTask(facade, &Facade::joinQuarneloSearchThread);
    facade->getQuarneloSearchProgress(progress, count, perExtension, completed);
    EXPECT_LT(progress, 1.0) << "carving search of a disk";
    startThenStop([&] { facade->startQuarneloSearchPartitionThread(EMPTY_PARTITION, 0); });
    finishTask(facade, &Facade::joinQuarneloSearchThread);
    facade->getQuarneloSearchProgress(progress, count, perExtension, completed);
    EXPECT_LT(progress, 1.0) << "carving search of a partition";
    run([&] { facade->startQuarneloSearchPartitionThread(FAT16_PARTITION, 0); },
        &Facade::joinQuarneloSearchThread);
    facade->getQuarneloSearchProgress(progress, count, perExtension, completed);
    ASSERT_GE(count, 2u);
    startThenStop([&] { facade->startQuarneloRecoveryPathsThread(out, 0, 0, count); });
    finishTask(facade, &Facade::joinQuarneloRecoveryPathsThread);
    facade->getQuarneloRecoveryPathsProgress(progress, count, completed);
    EXPECT_LT(progress, 1.0) << "carving recovery";

    // The combined search's carving phase: the empty disk holds no volume to go on with,
    // so the stop request is still the task's when it ends.
    startThenStop([&] { facade->startSuitSearchDiskThread(EMPTY_DISK, 0); });
    finishTask(facade, &Facade::joinSuitSearchThread);
    EXPECT_LT(velto_session_get_progress(global_vaz_velto_session), 1.0) << "combined search";
}

// The end of the service: every task at work, and one still waiting for the engine, is
// stopped, waited for and joined.
TEST_F(FacadeStop, TheEndOfTheServiceStopsAndJoinsEveryTask) {
    EXPECT_TRUE(Facade::endTasks(std::chrono::milliseconds(0))) << "no task at work";
    {
        std::unique_lock<std::mutex> engine = Facade::lockEngine("test");
        facade->startQuarneloSearchDiskThread(EMPTY_DISK, 0);
        facade->startSuitSearchDiskThread(EMPTY_DISK, 0);
        EXPECT_FALSE(Facade::stopTasks(std::chrono::milliseconds(0)))
            << "both tasks wait for the engine";
    }
    EXPECT_TRUE(Facade::endTasks(std::chrono::seconds(60)));
    // The task that ran last was stopped, not run to its end; both workers are joined.
    EXPECT_LT(velto_session_get_progress(global_vaz_velto_session), 1.0);
    EXPECT_THROW(facade->joinQuarneloSearchThread(), std::system_error);
    EXPECT_THROW(facade->joinSuitSearchThread(), std::system_error);
}

} // namespace
