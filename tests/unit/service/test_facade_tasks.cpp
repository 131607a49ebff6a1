// The facade's task protocol, driven by tasks of the tests' own: progress and count while
// a task runs, stop, join, the stored error answered by every progress query, refusals
// while a task holds the engine, and the session reset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "CommonException.h"
#include "VtMarvolinSpyImpl.h"
#include "memdisk.h"
#include "core/velto_session.h"
#include "facade_kit.h"

using velto::common::CommonException;
using velto::marvolin::VtMarvolinSpyImpl;

namespace {

typedef VtMarvolinSpyImpl Facade;

// Waits (with a generous guard against a hang) until cond holds.
void waitFor(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never reached";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Progress {
    double progress = -1;
    uint32_t count = 12345;
    bool completed = true;
};

using ProgressQuery = std::function<void(Facade*, Progress&)>;

// The five progress queries that read the session (the carving search query belongs to
// the carving operations).
std::vector<std::pair<const char*, ProgressQuery>> sessionQueries() {
    return {
        {"ntfsScan",
         [](Facade* f, Progress& p) { f->getNtfsScanPartitionProgress(p.progress, p.count, p.completed); }},
        {"ntfsUndelete",
         [](Facade* f, Progress& p) { f->getNtfsUndeletePathsProgress(p.progress, p.count, p.completed); }},
        {"fatCollect",
         [](Facade* f, Progress& p) { f->getFatCollectPathsProgress(p.progress, p.count, p.completed); }},
        {"quarneloRecovery",
         [](Facade* f, Progress& p) {
             f->getQuarneloRecoveryPathsProgress(p.progress, p.count, p.completed);
         }},
        {"fatUndelete",
         [](Facade* f, Progress& p) { f->getFatUndeletePathsProgress(p.progress, p.count, p.completed); }},
    };
}

class FacadeTasks : public ::testing::Test {
protected:
    void SetUp() override {
        facade = Facade::getInstance();
        facade->reset();
        Facade::setFatUndeleteProgress(0.0, 0, false);
    }
    void TearDown() override {
        // Leave no worker behind for the next test.
        stopAndJoinAll();
        facade->reset();
    }

    void stopAndJoinAll() {
        facade->terminateCurrentTask();
        for (int k = 0; k < Facade::TASK_KIND_NUM; k++) {
            const auto kind = static_cast<Facade::TaskKind>(k);
            for (;;) {
                try {
                    Facade::joinTask(kind, "TearDown");
                    break;
                } catch (const std::system_error&) {
                    break; // no worker of this kind
                } catch (const CommonException&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
    }

    // A task that reports progress 0.5 and count 7, then waits for the stop request or
    // for release, and ends the normal way.
    void startWaitingTask(Facade::TaskKind kind, bool replacesResult = true) {
        reached = false;
        release = false;
        Facade::startTask(kind, "testTask", replacesResult, [this]() {
            velto_session_t* s = global_vaz_velto_session;
            velto_session_set_progress(s, 0.5);
            velto_session_set_result_num(s, 7);
            reached = true;
            while (!release && !check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Facade::finishTask();
        });
        waitFor([this]() { return reached.load(); });
    }

    Facade* facade = nullptr;
    std::atomic<bool> reached{false};
    std::atomic<bool> release{false};
};

void expectSameError(const CommonException& e, int64_t code, const std::string& message,
                     const std::string& file, const std::string& function, uint32_t line) {
    EXPECT_EQ(e.getCode(), code);
    EXPECT_EQ(e.getMessage(), message);
    EXPECT_EQ(e.getFilename(), file);
    EXPECT_EQ(e.getFunctionName(), function);
    EXPECT_EQ(e.getLineNo(), line);
}

TEST_F(FacadeTasks, ProgressBeforeAnyTaskIsZeroAndNotCompleted) {
    for (auto& [name, query] : sessionQueries()) {
        Progress p;
        query(facade, p);
        EXPECT_EQ(p.progress, 0.0) << name;
        EXPECT_EQ(p.count, 0u) << name;
        EXPECT_FALSE(p.completed) << name;
    }
}

TEST_F(FacadeTasks, ProgressAndCountWhileRunningThenStop) {
    startWaitingTask(Facade::TASK_NTFS_SCAN_PARTITION);
    Progress p;
    facade->getNtfsScanPartitionProgress(p.progress, p.count, p.completed);
    EXPECT_EQ(p.progress, 0.5);
    EXPECT_EQ(p.count, 7u);
    EXPECT_FALSE(p.completed);

    // The stop request is set without the engine lock, while the task holds it.
    facade->terminateCurrentTask();
    EXPECT_TRUE(check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP));
    waitFor([&]() {
        facade->getNtfsScanPartitionProgress(p.progress, p.count, p.completed);
        return p.completed;
    });
    // A stopped task keeps its progress below 1.0 and clears the request at its end.
    EXPECT_EQ(p.progress, 0.5);
    EXPECT_EQ(p.count, 7u);
    facade->joinNtfsScanPartitionThread();
    EXPECT_FALSE(check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP));
}

TEST_F(FacadeTasks, NormalEndReportsFullProgress) {
    startWaitingTask(Facade::TASK_QUARNELO_RECOVERY_PATHS, false);
    release = true;
    Progress p;
    waitFor([&]() {
        facade->getQuarneloRecoveryPathsProgress(p.progress, p.count, p.completed);
        return p.completed;
    });
    EXPECT_EQ(p.progress, 1.0);
    EXPECT_EQ(p.count, 7u);
    facade->joinQuarneloRecoveryPathsThread();
}

TEST_F(FacadeTasks, JoinWithoutWorkerIsAnErrorNotACrash) {
    EXPECT_THROW(facade->joinNtfsScanPartitionThread(), std::system_error);
    EXPECT_THROW(facade->joinNtfsUndeletePathsThread(), std::system_error);
    EXPECT_THROW(facade->joinFatCollectPathsThread(), std::system_error);
    EXPECT_THROW(facade->joinFatUndeletePathsThread(), std::system_error);
    EXPECT_THROW(facade->joinQuarneloSearchThread(), std::system_error);
    EXPECT_THROW(facade->joinQuarneloRecoveryPathsThread(), std::system_error);
    EXPECT_THROW(facade->joinSuitSearchThread(), std::system_error);
    EXPECT_THROW(facade->joinSuitQuarneloRecoveryPathsThread(), std::system_error);
    EXPECT_THROW(facade->joinSuitNtfsUndeletePathsThread(), std::system_error);
    EXPECT_THROW(facade->joinSuitFatUndeletePathsThread(), std::system_error);

    // A joined worker leaves nothing to join.
    startWaitingTask(Facade::TASK_FAT_COLLECT_PATHS);
    release = true;
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    facade->joinFatCollectPathsThread();
    EXPECT_THROW(facade->joinFatCollectPathsThread(), std::system_error);
}

TEST_F(FacadeTasks, JoinWhileRunningIsRefusedAtOnce) {
    startWaitingTask(Facade::TASK_NTFS_SCAN_PARTITION);
    try {
        facade->joinNtfsScanPartitionThread();
        FAIL() << "join of a running task returned";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getFunctionName(), "joinNtfsScanPartitionThread");
        EXPECT_EQ(e.getFilename(), "src/VtMarvolinSpyImpl");
    }
    release = true;
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    facade->joinNtfsScanPartitionThread();
}

TEST_F(FacadeTasks, StartingAKindStillRunningIsRefusedAndKeepsTheWorker) {
    startWaitingTask(Facade::TASK_QUARNELO_SEARCH);
    std::atomic<bool> secondRan{false};
    EXPECT_THROW(Facade::startTask(Facade::TASK_QUARNELO_SEARCH, "second", true,
                                   [&]() { secondRan = true; }),
                 CommonException);
    // The first worker is untouched and still reports; the refusal is not its query's.
    Facade::refuseStart(Facade::TASK_QUARNELO_SEARCH,
                        CommonException(1, "refused", "main/vtmvserver", "doX", 1));
    Progress p;
    Facade::getTaskProgress(Facade::QUERY_CARVING_SEARCH, p.progress, p.count, p.completed);
    EXPECT_EQ(p.count, 7u);
    EXPECT_FALSE(p.completed);
    release = true;
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    facade->joinQuarneloSearchThread();
    EXPECT_FALSE(secondRan.load());
}

TEST_F(FacadeTasks, StartingAgainAfterCompletionWithoutJoinJoinsTheOldWorker) {
    std::atomic<int> runs{0};
    for (int i = 0; i < 3; i++) {
        Facade::startTask(Facade::TASK_NTFS_UNDELETE_PATHS, "again", false, [&]() {
            runs++;
            Facade::finishTask();
        });
        waitFor([&]() { return runs.load() == i + 1; });
        waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    }
    facade->joinNtfsUndeletePathsThread();
    EXPECT_EQ(runs.load(), 3);
}

TEST_F(FacadeTasks, StoredErrorAnswersItsOwnQueryUntilCleared) {
    Facade::startTask(Facade::TASK_NTFS_SCAN_PARTITION, "failingTask", true, []() {
        velto_session_set_progress(global_vaz_velto_session, 0.25);
        throw CommonException(-1, "The target partition not NTFS!", "src/Somewhere",
                              "ntfsScanPartitionEngine", 321);
    });
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    for (int round = 0; round < 2; round++) {
        for (auto& [name, query] : sessionQueries()) {
            Progress p;
            if (std::string(name) != "ntfsScan") {
                // The other queries answer their own tasks: none has run.
                EXPECT_EQ(messageOf([&]() { query(facade, p); }), "") << name;
                EXPECT_EQ(std::make_tuple(p.progress, p.count, p.completed),
                          std::make_tuple(0.0, 0u, false))
                    << name;
                continue;
            }
            try {
                query(facade, p);
                ADD_FAILURE() << name << " answered progress despite the stored error";
            } catch (const CommonException& e) {
                expectSameError(e, -1, "The target partition not NTFS!", "src/Somewhere",
                                "ntfsScanPartitionEngine", 321);
            }
            // The outputs are written before the error is raised.
            EXPECT_TRUE(p.completed) << name;
            EXPECT_EQ(p.progress, 0.25) << name;
        }
    }
    facade->joinNtfsScanPartitionThread();
    facade->reset();
    Progress p;
    EXPECT_NO_THROW(facade->getNtfsScanPartitionProgress(p.progress, p.count, p.completed));
    EXPECT_FALSE(p.completed);
}

// Every query, the carving search's and the combined search's included, by the query
// it is.
std::vector<std::pair<Facade::ProgressQuery, ProgressQuery>> everyQuery() {
    const auto search = [](Facade* f, Progress& p) {
        VtMarvolinSpyImpl::ExtensionCounts perExtension;
        f->getQuarneloSearchProgress(p.progress, p.count, perExtension, p.completed);
    };
    const auto suit = [](Facade* f, Progress& p) {
        VtMarvolinSpyImpl::ExtensionCounts perExtension;
        f->getSuitSearchProgress(p.progress, p.count, perExtension, p.completed);
    };
    const auto q = sessionQueries();
    return {{Facade::QUERY_NTFS_SCAN, q[0].second},      {Facade::QUERY_NTFS_UNDELETE, q[1].second},
            {Facade::QUERY_FAT_COLLECT, q[2].second},    {Facade::QUERY_CARVING_RECOVERY, q[3].second},
            {Facade::QUERY_FAT_UNDELETE, q[4].second},   {Facade::QUERY_CARVING_SEARCH, search},
            {Facade::QUERY_SUIT_SEARCH, suit}};
}

// A task of kind that counts to count, with its error when failing, then ends: the
// figures of its query are set the way that query's tasks set them.
void runCountingTask(Facade::TaskKind kind, uint32_t count, bool failing) {
    Facade::startTask(kind, "countingTask", true, [kind, count, failing]() {
        velto_session_t* s = global_vaz_velto_session;
        velto_session_set_progress(s, 0.5);
        velto_session_set_result_num(s, count);
        if (Facade::queryOf(kind) == Facade::QUERY_FAT_UNDELETE) {
            velto_session_set_result_num(s, 0);
            Facade::setFatUndeleteProgress(1.0, count, true);
        }
        if (failing)
            throw CommonException(-1, "task " + std::to_string(count) + " failed",
                                  "src/VtMarvolinSpyImpl", "countingTask", count);
        Facade::finishTask();
    });
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    Facade::joinTask(kind, "join");
}

TEST_F(FacadeTasks, EachQueryKeepsTheFiguresOfItsOwnTask) {
    // Every kind, each with a count of its own, one after the other; every other failing.
    // Each query then answers the last task of its kinds, whatever ran after it.
    std::map<Facade::ProgressQuery, std::pair<uint32_t, bool>> last;
    for (int k = 0; k < Facade::TASK_KIND_NUM; k++) {
        const auto kind = static_cast<Facade::TaskKind>(k);
        if (Facade::queryOf(kind) == Facade::QUERY_SUIT_SEARCH)
            continue; // its figures are its phases' (test_facade_suit)
        const uint32_t count = 100 + k;
        runCountingTask(kind, count, k % 2 == 1);
        last[Facade::queryOf(kind)] = {count, k % 2 == 1};
        for (auto& [query, ask] : everyQuery()) {
            const auto it = last.find(query);
            Progress p;
            const std::string message = messageOf([&]() { ask(facade, p); });
            const std::string what = "query " + std::to_string(query) + " after kind " +
                                     std::to_string(k);
            if (it == last.end()) {
                EXPECT_EQ(message, "") << what;
                EXPECT_EQ(std::make_tuple(p.progress, p.count, p.completed),
                          std::make_tuple(0.0, 0u, false))
                    << what;
                continue;
            }
            const auto [count, failed] = it->second;
            EXPECT_EQ(message, failed ? "task " + std::to_string(count) + " failed" : "")
                << what;
            EXPECT_EQ(p.count, count) << what;
            EXPECT_TRUE(p.completed) << what;
        }
    }
}

TEST_F(FacadeTasks, ARefusedStartIsWhatItsQueryAnswers) {
    // A task of each query has run; a refused start of each then answers the refusal from
    // its own query, count 0 and completed, and leaves the other queries their tasks.
    for (int k = 0; k < Facade::TASK_KIND_NUM; k++) {
        const auto kind = static_cast<Facade::TaskKind>(k);
        runCountingTask(kind, 200 + k, false);
        const std::string message = "refused " + std::to_string(k);
        Facade::refuseStart(kind, CommonException(1, message, "main/vtmvserver", "doStart", 9));
        for (auto& [query, ask] : everyQuery()) {
            Progress p;
            const std::string got = messageOf([&]() { ask(facade, p); });
            if (query == Facade::queryOf(kind)) {
                EXPECT_EQ(got, message) << k;
                EXPECT_EQ(std::make_tuple(p.progress, p.count, p.completed),
                          std::make_tuple(0.0, 0u, true))
                    << k;
            } else {
                EXPECT_EQ(got.rfind("refused ", 0), std::string::npos) << k << " " << query;
            }
        }
        // A start after the refusal answers its own task again.
        runCountingTask(kind, 300 + k, false);
        Progress p;
        EXPECT_EQ(messageOf([&]() { Facade::getTaskProgress(Facade::queryOf(kind), p.progress,
                                                            p.count, p.completed); }),
                  "");
        if (Facade::queryOf(kind) != Facade::QUERY_SUIT_SEARCH) {
            EXPECT_EQ(p.count, 300u + k) << k;
        }
    }
    // Refused while a task of the same query is at work: the running task's figures stay.
    startWaitingTask(Facade::TASK_NTFS_UNDELETE_PATHS, false);
    Facade::refuseStart(Facade::TASK_SUIT_NTFS_UNDELETE_PATHS,
                        CommonException(1, "refused", "main/vtmvserver", "doStart", 9));
    Progress p;
    facade->getNtfsUndeletePathsProgress(p.progress, p.count, p.completed);
    EXPECT_EQ(std::make_tuple(p.progress, p.count, p.completed), std::make_tuple(0.5, 7u, false));
    release = true;
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    facade->joinNtfsUndeletePathsThread();
    facade->getNtfsUndeletePathsProgress(p.progress, p.count, p.completed);
    EXPECT_EQ(std::make_tuple(p.progress, p.count, p.completed), std::make_tuple(1.0, 7u, true));
}

// What a failed task leaves in the session: its progress, count, completion and error,
// and, for the partition-wide FAT undelete, its own progress record.
void leaveFailedTask() {
    velto_session_t* s = global_vaz_velto_session;
    velto_session_set_progress(s, 0.25);
    velto_session_set_result_num(s, 3);
    velto_session_set_completed(s, 1);
    set_velto_incident(s->velto_incident, -1,
                       "Failed to write 1 of 1 deleted files into the target directory!",
                       "src/VtMarvolinSpyImpl", "undeleteFatPathsInBatchesWithoutLlock", 77);
    Facade::setFatUndeleteProgress(1.0, 4, true);
}

// The query of a task that has just started answers it: no error, nothing done.
void expectFreshStart(Facade* facade, const std::string& what, Facade::ProgressQuery started) {
    for (auto& [query, ask] : everyQuery()) {
        if (query != started)
            continue;
        Progress p;
        EXPECT_EQ(messageOf([&]() { ask(facade, p); }), "") << what;
        EXPECT_EQ(std::make_tuple(p.progress, p.count, p.completed),
                  std::make_tuple(0.0, 0u, false))
            << what;
    }
}

TEST_F(FacadeTasks, AStartClearsTheEndAndErrorOfThePreviousTaskBeforeItReturns) {
    // Each kind after a failed task of each kind. The new task's worker waits before it
    // touches the session, as on a busy machine: whatever the queries answer right after
    // the start comes from the start itself.
    for (int before = 0; before < Facade::TASK_KIND_NUM; before++) {
        for (int after = 0; after < Facade::TASK_KIND_NUM; after++) {
            const std::string what =
                "kind " + std::to_string(after) + " after kind " + std::to_string(before);
            Facade::startTask(static_cast<Facade::TaskKind>(before), "failingTask", true, []() {
                velto_session_set_progress(global_vaz_velto_session, 0.25);
                velto_session_set_result_num(global_vaz_velto_session, 3);
                throw CommonException(-1, "Failed to write 1 of 1 deleted files into the "
                                          "target directory!",
                                      "src/VtMarvolinSpyImpl", "failingTask", 77);
            });
            waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
            Facade::joinTask(static_cast<Facade::TaskKind>(before), "join");
            Progress p;
            const auto beforeProgress = [&]() {
                Facade::getTaskProgress(Facade::queryOf(static_cast<Facade::TaskKind>(before)),
                                        p.progress, p.count, p.completed);
            };
            const auto afterProgress = [&]() {
                Facade::getTaskProgress(Facade::queryOf(static_cast<Facade::TaskKind>(after)),
                                        p.progress, p.count, p.completed);
            };
            ASSERT_NE(messageOf(beforeProgress), "") << what;

            release = false;
            Facade::startTask(static_cast<Facade::TaskKind>(after), "goodTask", false, [this]() {
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                Facade::finishTask();
            });
            expectFreshStart(facade, what, Facade::queryOf(static_cast<Facade::TaskKind>(after)));
            // The failed task's query, when another, still answers its end.
            if (Facade::queryOf(static_cast<Facade::TaskKind>(before)) !=
                Facade::queryOf(static_cast<Facade::TaskKind>(after))) {
                EXPECT_NE(messageOf(beforeProgress), "") << what;
            }
            release = true;
            waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
            Facade::joinTask(static_cast<Facade::TaskKind>(after), "join");
            // The task's own end is answered until the next start.
            EXPECT_EQ(messageOf(afterProgress), "") << what;
            EXPECT_TRUE(p.completed) << what;
        }
    }
}

TEST_F(FacadeTasks, EveryStartOperationClearsTheStoredErrorBeforeItReturns) {
    // The real start operations, while the test holds the engine, so that no worker
    // begins before the queries are answered. The session has no disks: each task then
    // fails in its own way, which is what its queries answer once it has run.
    const std::string target = std::filesystem::temp_directory_path().string();
    uint32_t numbers[] = {0};
    const std::vector<std::tuple<const char*, Facade::ProgressQuery, std::function<void()>>> starts = {
        {"NTFS scan", Facade::QUERY_NTFS_SCAN, [&]() { facade->startNtfsScanPartitionThread(0); }},
        {"NTFS undelete", Facade::QUERY_NTFS_UNDELETE, [&]() { facade->startNtfsUndeletePathsThread(target, numbers, 1); }},
        {"NTFS range undelete", Facade::QUERY_NTFS_UNDELETE,
         [&]() { facade->startNtfsUndeleteSpecifiedRangePathsThread(target, 0, 1); }},
        {"FAT path walk", Facade::QUERY_FAT_COLLECT, [&]() { facade->startFatCollectPathsThread(); }},
        {"FAT undelete", Facade::QUERY_FAT_UNDELETE, [&]() { facade->startFatUndeletePathsThread(target, 3, {{"/", 0, 0}}); }},
        {"carving search of a disk", Facade::QUERY_CARVING_SEARCH, [&]() { facade->startQuarneloSearchDiskThread(0, 0); }},
        {"carving search of a partition", Facade::QUERY_CARVING_SEARCH,
         [&]() { facade->startQuarneloSearchPartitionThread(0, 0); }},
        {"carving recovery", Facade::QUERY_CARVING_RECOVERY, [&]() { facade->startQuarneloRecoveryPathsThread(target, 0, 0, 1); }},
        {"combined search of a disk", Facade::QUERY_SUIT_SEARCH, [&]() { facade->startSuitSearchDiskThread(0, 0); }},
        {"combined search of a partition", Facade::QUERY_SUIT_SEARCH,
         [&]() { facade->startSuitSearchPartitionThread(0, 0); }},
        {"combined carving recovery", Facade::QUERY_CARVING_RECOVERY,
         [&]() { facade->startSuitQuarneloRecoveryPathsThread(target, 0, 0, 1); }},
        {"combined NTFS undelete", Facade::QUERY_NTFS_UNDELETE,
         [&]() { facade->startSuitNtfsUndeletePathsThread(target, numbers, 1, 0); }},
        {"combined FAT undelete", Facade::QUERY_FAT_UNDELETE,
         [&]() { facade->startSuitFatUndeletePathsThread(target, 3, {{"/", 0, 0}}, 0); }},
    };
    for (const auto& [what, query, start] : starts) {
        leaveFailedTask();
        {
            std::unique_lock<std::mutex> engine = Facade::lockEngine("test");
            start();
            expectFreshStart(facade, what, query);
        }
        waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
        stopAndJoinAll();
    }
}

TEST_F(FacadeTasks, ATaskStartedWhileAnotherWorksClearsItsAnswersWhenItTakesOver) {
    // The first task is still at work when the second starts: the queries answer the first
    // until it ends, with its error, then the second clears that when its worker begins.
    startWaitingTask(Facade::TASK_QUARNELO_RECOVERY_PATHS, false);
    std::atomic<bool> checked{false};
    std::string seen = "not run";
    Progress p;
    Facade::startTask(Facade::TASK_NTFS_SCAN_PARTITION, "second", true, [&]() {
        seen = messageOf(
            [&]() { facade->getNtfsScanPartitionProgress(p.progress, p.count, p.completed); });
        checked = true;
        Facade::finishTask();
    });
    Progress first;
    facade->getQuarneloRecoveryPathsProgress(first.progress, first.count, first.completed);
    EXPECT_EQ(std::make_tuple(first.progress, first.count, first.completed),
              std::make_tuple(0.5, 7u, false));
    set_velto_incident(global_vaz_velto_session->velto_incident, -1, "first failed", "x", "y", 1);
    release = true;
    waitFor([&]() { return checked.load(); });
    EXPECT_EQ(seen, "");
    EXPECT_EQ(std::make_tuple(p.progress, p.count, p.completed), std::make_tuple(0.0, 0u, false));
}

TEST_F(FacadeTasks, OtherExceptionsAreStoredAsUnknownError) {
    Facade::startTask(Facade::TASK_FAT_UNDELETE_PATHS, "fatUndeletePathsEngine", false,
                      []() { throw std::runtime_error("not ours"); });
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    Progress p;
    try {
        facade->getFatUndeletePathsProgress(p.progress, p.count, p.completed);
        FAIL() << "no error";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getMessage(), "Unknown error!");
        EXPECT_EQ(e.getFunctionName(), "fatUndeletePathsEngine");
        EXPECT_EQ(e.getFilename(), "src/VtMarvolinSpyImpl");
    }
    facade->joinFatUndeletePathsThread();
}

TEST_F(FacadeTasks, ReplacedSessionRecordIsReported) {
    velto_session_t* s = global_vaz_velto_session;
    velto_incident_t* own = s->velto_incident;
    velto_incident_t* other = new_velto_incident();
    s->velto_incident = other;
    Progress p;
    try {
        facade->getNtfsScanPartitionProgress(p.progress, p.count, p.completed);
        ADD_FAILURE() << "no error";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getMessage(), "The global session incident is replaced!");
        EXPECT_EQ(e.getFunctionName(), "checkGlobalSessionIncident");
    }
    s->velto_incident = own;
    free_velto_incident(other);
    EXPECT_NO_THROW(facade->getNtfsScanPartitionProgress(p.progress, p.count, p.completed));
}

TEST_F(FacadeTasks, EngineWorkIsRefusedAtOnceWhileATaskRuns) {
    startWaitingTask(Facade::TASK_NTFS_UNDELETE_PATHS, false);
    try {
        facade->reset();
        ADD_FAILURE() << "reset ran while a task held the engine";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getCode(), -1);
        EXPECT_EQ(e.getFunctionName(), "reset");
    }
    // The task and its progress are untouched by the refusal.
    Progress p;
    facade->getNtfsUndeletePathsProgress(p.progress, p.count, p.completed);
    EXPECT_EQ(p.count, 7u);
    // A task that leaves the result in place lets the in-memory readers in, but not
    // those that read the disks.
    EXPECT_NO_THROW(Facade::readResult("listNtfsScannedPaths", false));
    EXPECT_THROW(Facade::readResult("readNtfsFileContents", true), CommonException);
    release = true;
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    facade->joinNtfsUndeletePathsThread();
    EXPECT_NO_THROW(facade->reset());
}

TEST_F(FacadeTasks, ReadersNeverSeeAResultBeingReplaced) {
    // A task that replaces the result frees the old one and installs a new one while it
    // runs; readers are refused for that whole time.
    struct Result {
        int value;
    };
    velto_session_t* s = global_vaz_velto_session;
    reached = false;
    release = false;
    Facade::startTask(Facade::TASK_NTFS_SCAN_PARTITION, "replacingTask", true, [&]() {
        reset_the_latter_half_of_velto_session(s);
        reached = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s->result = new Result{42};
        s->free_result = [](void* r) { delete static_cast<Result*>(r); };
        s->result_type = VELTO_RESULT_NTFS_UNDELETE;
        Facade::finishTask();
    });
    waitFor([&]() { return reached.load(); });
    try {
        Facade::readResult("listNtfsScannedPaths", false);
        ADD_FAILURE() << "reader let in while the result is replaced";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getFunctionName(), "listNtfsScannedPaths");
    }
    release = true;
    waitFor([]() { return velto_session_get_completed(global_vaz_velto_session) != 0; });
    facade->joinNtfsScanPartitionThread();
    auto reader = Facade::readResult("listNtfsScannedPaths", true);
    ASSERT_NE(s->result, nullptr);
    EXPECT_EQ(static_cast<Result*>(s->result)->value, 42);
}

// A stop request is the running task's: with none at work it is dropped, and one sent to
// a task is gone once that task has ended, so the next task runs to its end.
TEST_F(FacadeTasks, StopRequestOnlyStopsTheTaskAtWork) {
    velto_session_t* s = global_vaz_velto_session;
    facade->terminateCurrentTask();
    EXPECT_FALSE(check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP));

    // A task that ended before the stop, then the stop: nothing is left set.
    Facade::startTask(Facade::TASK_NTFS_SCAN_PARTITION, "quickTask", true,
                      []() { Facade::finishTask(); });
    waitFor([&]() { return velto_session_get_completed(s) != 0; });
    facade->joinNtfsScanPartitionThread();
    facade->terminateCurrentTask();
    EXPECT_FALSE(check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP));

    // A task whose body never clears the request (as a body that ends by an error): the
    // request it was sent is gone when it has ended.
    reached = false;
    Facade::startTask(Facade::TASK_QUARNELO_RECOVERY_PATHS, "stoppedTask", false, [&]() {
        reached = true;
        while (!check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Facade::markTaskCompleted();
    });
    waitFor([&]() { return reached.load(); });
    facade->terminateCurrentTask();
    waitFor([&]() { return velto_session_get_completed(s) != 0; });
    facade->joinQuarneloRecoveryPathsThread();
    EXPECT_FALSE(check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP));
    facade->terminateCurrentTask();
    EXPECT_FALSE(check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP));

    // The task after them is not stopped by any of those requests.
    startWaitingTask(Facade::TASK_NTFS_SCAN_PARTITION);
    EXPECT_FALSE(check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP));
    release = true;
    waitFor([&]() { return velto_session_get_completed(s) != 0; });
    facade->joinNtfsScanPartitionThread();
    Progress p;
    facade->getNtfsScanPartitionProgress(p.progress, p.count, p.completed);
    EXPECT_EQ(p.progress, 1.0);
}

// The result is released before the disks it reads through.
struct ResultOverDisk {
    disk_t* disk;
};
bool lastDiskListed = false;
bool lastReadOk = false;

TEST_F(FacadeTasks, ResetReleasesTheResultBeforeTheDisks) {
    velto_session_t* s = global_vaz_velto_session;
    std::vector<uint8_t> bytes(4096, 0xA5);
    disk_t* disk = memdisk_new(bytes);
    list_disk_t* node = static_cast<list_disk_t*>(calloc(1, sizeof(list_disk_t)));
    node->disk = disk;
    s->list_disk = node;
    s->disk_num = 1;
    s->list_partitions = static_cast<list_part_t**>(calloc(1, sizeof(list_part_t*)));
    auto* result = new ResultOverDisk{disk};
    s->result = result;
    s->result_type = VELTO_RESULT_FAT_UNDELETE;
    s->free_result = [](void* r) {
        auto* res = static_cast<ResultOverDisk*>(r);
        lastDiskListed = global_vaz_velto_session->list_disk != nullptr;
        unsigned char sector[512];
        lastReadOk = res->disk->pread(res->disk, sector, 512, 512) == 512 && sector[0] == 0xA5;
        delete res;
    };
    lastDiskListed = false;
    lastReadOk = false;
    facade->reset();
    EXPECT_TRUE(lastDiskListed);
    EXPECT_TRUE(lastReadOk);
    EXPECT_EQ(s->list_disk, nullptr);
    EXPECT_EQ(s->list_partitions, nullptr);
    EXPECT_EQ(s->disk_num, 0u);
    EXPECT_EQ(s->result, nullptr);
    EXPECT_EQ(s->result_type, VELTO_RESULT_NONE);
}

TEST(FacadeErrors, EngineRecordAndExceptionTranslateBothWays) {
    CommonException e;
    Facade::translate(static_cast<const velto_incident_t*>(nullptr), e);
    EXPECT_EQ(e.getCode(), -1);
    EXPECT_EQ(e.getMessage(), "The parameter 'velto_incident' is nullptr!");
    EXPECT_EQ(e.getFunctionName(), "translate");

    velto_incident_t record;
    reset_velto_incident(&record);
    Facade::translate(&record, e);
    EXPECT_EQ(e.getCode(), 0);
    EXPECT_EQ(e.getMessage(), "");
    EXPECT_EQ(e.getFilename(), "");
    EXPECT_EQ(e.getLineNo(), 0u);

    set_velto_incident(&record, -100, "buff is insufficient", "velto_ntfs_undelete",
                       "undelete_scanned_ntfs_file_to_buffer", 77);
    Facade::translate(&record, e);
    expectSameError(e, -100, "buff is insufficient", "velto_ntfs_undelete",
                    "undelete_scanned_ntfs_file_to_buffer", 77);

    // Back into a record: the code cut to 32 bits, the texts to their fields.
    CommonException wide(0x100000005LL, std::string(300, 'm'), "f", "g", 9);
    Facade::translate(wide, &record);
    EXPECT_EQ(record.error_code, 5);
    EXPECT_EQ(std::strlen(record.error_message), 255u);
    EXPECT_STREQ(record.filename, "f");
    EXPECT_STREQ(record.function_name, "g");
    EXPECT_EQ(record.line_no, 9u);
}

// Packing of the content previews, against a reader of the tests' own: id 1 has 5 bytes,
// id 2 is unreadable, id 3 has 20 bytes, id 4 is unreadable through a negative length.
uint32_t fakeReader(uint32_t id, char* buffer, uint32_t size, velto_incident_t* incident) {
    reset_velto_incident(incident);
    uint32_t length = 0;
    switch (id) {
    case 1: length = 5; break;
    case 2: set_velto_incident(incident, -1, "File has no recoverable data", "x", "y", 1); return 0;
    case 3: length = 20; break;
    case 4: return 0xFFFFFFFFu;
    default: set_velto_incident(incident, -1, "no such", "x", "y", 1); return 0;
    }
    if (length > size) {
        set_velto_incident(incident, -100, "insufficient buff", "x", "y", 1);
        return 0;
    }
    memset(buffer, static_cast<int>('a' + id), length);
    return length;
}

struct PackCase {
    std::vector<uint32_t> ids;
    uint32_t size;
    uint32_t items;
    uint32_t used;
};

TEST(FacadeContents, PacksItemsUntilOneDoesNotFit) {
    const std::vector<PackCase> cases = {
        {{}, 100, 0, 0},                  // nothing asked
        {{1}, 7, 0, 0},                   // less than one head
        {{1}, 12, 0, 0},                  // the first item does not fit: nothing
        {{1}, 13, 1, 13},                 // exactly fits
        {{2}, 8, 1, 8},                   // unreadable: a head alone
        {{1, 2, 3}, 100, 3, 13 + 8 + 28}, // all fit
        {{1, 2, 3}, 48, 2, 21},           // the third does not fit: packing stops
        {{2, 2, 4, 1}, 100, 4, 8 + 8 + 8 + 13}, // unreadable ones go on to the next
        {{1, 3, 1}, 13 + 28 + 7, 2, 41},  // fewer than 8 bytes left
    };
    for (const PackCase& c : cases) {
        std::vector<char> buffer(c.size + 16, 0x5A);
        uint32_t used = 999;
        const uint32_t items =
            Facade::packContents(c.ids, buffer.data(), c.size, used, fakeReader);
        EXPECT_EQ(items, c.items) << "ids " << c.ids.size() << " size " << c.size;
        EXPECT_EQ(used, c.used) << "ids " << c.ids.size() << " size " << c.size;
        EXPECT_EQ(buffer[c.size], 0x5A) << "written past the size";
    }
    // The layout: id and length little-endian, then the bytes.
    std::vector<char> buffer(64);
    uint32_t used = 0;
    ASSERT_EQ(Facade::packContents({1, 2}, buffer.data(), 64, used, fakeReader), 2u);
    const unsigned char expected[] = {1, 0, 0, 0, 5, 0, 0, 0, 'b', 'b', 'b', 'b', 'b',
                                      2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(used, sizeof(expected));
    EXPECT_EQ(memcmp(buffer.data(), expected, sizeof(expected)), 0);
}

TEST(FacadeFiles, OldPathDatabaseFileIsRemovedButNotADirectory) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vtmv-facade-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "paths.db").string();
    std::ofstream(file) << "old";
    EXPECT_NO_THROW(Facade::deleteSqliteDbFile(""));
    EXPECT_NO_THROW(Facade::deleteSqliteDbFile(":memory:"));
    EXPECT_NO_THROW(Facade::deleteSqliteDbFile((dir / "missing.db").string()));
    Facade::deleteSqliteDbFile(file);
    EXPECT_FALSE(std::filesystem::exists(file));
    try {
        Facade::deleteSqliteDbFile(dir.string());
        ADD_FAILURE() << "a directory was accepted";
    } catch (const CommonException& e) {
        EXPECT_EQ(e.getMessage(), "The '" + dir.string() + "' is DIRECTORY!");
        EXPECT_EQ(e.getFunctionName(), "deleteSqliteDbFile");
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    std::filesystem::remove_all(dir);
}

TEST(FacadeFiles, NotYetBuiltPathDatabasesAnswerAnError) {
    Facade* facade = Facade::getInstance();
    uint32_t count = 9;
    EXPECT_THROW(facade->getNtfsScannedPathDb(count), CommonException);
    EXPECT_EQ(count, 0u);
    count = 9;
    EXPECT_THROW(facade->getQuarneloSearchedPathDb(count), CommonException);
    EXPECT_EQ(count, 0u);
}

} // namespace
