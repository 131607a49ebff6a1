#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "CommonException.h"
#include "VtMarvolin.h"
#include "core/velto_path.h"
#include "core/velto_session.h"

namespace velto {
namespace marvolin {

// The engine facade over the engine's one process-wide session. Long operations run
// on worker threads, one at most per task kind; synchronous operations take the engine
// lock and are refused at once while a task holds it. All state lives in the source
// file: the class has no data members.
class VtMarvolinSpyImpl : public VtMarvolin {
public:
    // Kinds of background task; each has one thread object.
    enum TaskKind {
        TASK_NTFS_SCAN_PARTITION,
        TASK_NTFS_UNDELETE_PATHS, // list and range forms
        TASK_FAT_COLLECT_PATHS,
        TASK_FAT_UNDELETE_PATHS,
        TASK_QUARNELO_SEARCH, // disk and partition forms
        TASK_QUARNELO_RECOVERY_PATHS,
        TASK_SUIT_SEARCH,
        TASK_SUIT_RECOVERY_PATHS,
        TASK_SUIT_QUARNELO_RECOVERY_PATHS,
        TASK_SUIT_NTFS_UNDELETE_PATHS,
        TASK_SUIT_FAT_UNDELETE_PATHS,
        TASK_KIND_NUM
    };

    // The progress queries. Each answers the tasks of its own kinds, and only those: the
    // NTFS undelete query the plain and the combined NTFS undelete, the FAT undelete query
    // both FAT undeletes, the carving recovery query both carving recoveries.
    enum ProgressQuery {
        QUERY_NTFS_SCAN,
        QUERY_NTFS_UNDELETE,
        QUERY_FAT_COLLECT,
        QUERY_FAT_UNDELETE,
        QUERY_CARVING_SEARCH,
        QUERY_CARVING_RECOVERY,
        QUERY_SUIT_SEARCH,
        QUERY_NUM
    };
    static ProgressQuery queryOf(TaskKind kind);

    // Reads one item of a content preview into buffer (at most size bytes): returns its
    // length, or reports through the record (-100 when it does not fit).
    typedef std::function<uint32_t(uint32_t id, char* buffer, uint32_t size,
                                   velto_incident_t* incident)>
        ContentReader;

    static VtMarvolinSpyImpl* getInstance();
    ~VtMarvolinSpyImpl() override;

    VtMarvolinSpyImpl(const VtMarvolinSpyImpl&) = delete;
    VtMarvolinSpyImpl& operator=(const VtMarvolinSpyImpl&) = delete;

    // Disks and partitions
    void listDisks(Disks& disks) override;
    void listPartitions(uint32_t diskNo, Partitions& partitions) override;
    uint32_t getOperationsToPartition(uint32_t partitionNo) override;

    // NTFS scan and undelete
    void startNtfsScanPartitionThread(uint32_t partitionNo) override;
    void getNtfsScanPartitionProgress(double& progress, uint32_t& count,
                                      bool& completed) override;
    void joinNtfsScanPartitionThread() override;
    void listNtfsScannedPaths(Paths& paths, uint32_t from, uint32_t num) override;
    void* getNtfsScannedPathDb(uint32_t& count) override;
    uint32_t readNtfsFileContents(const Numbers& pathNos, char* buffer, uint32_t size,
                                  uint32_t& used) override;
    uint32_t undeleteNtfsScannedPath(const std::string& targetDir, uint32_t pathNo) override;
    uint32_t undeleteNtfsScannedPaths(const std::string& targetDir, uint32_t* pathNos,
                                      uint32_t n) override;
    void startNtfsUndeleteSpecifiedRangePathsThread(const std::string& targetDir, uint32_t from,
                                                    uint32_t num) override;
    void startNtfsUndeletePathsThread(const std::string& targetDir, uint32_t* pathNos,
                                      uint32_t n) override;
    void getNtfsUndeletePathsProgress(double& progress, uint32_t& count,
                                      bool& completed) override;
    void joinNtfsUndeletePathsThread() override;

    // FAT browsing, path collection and undelete
    void initFatUndeletion(uint32_t partitionNo) override;
    void startFatCollectPathsThread() override;
    void getFatCollectPathsProgress(double& progress, uint32_t& count, bool& completed) override;
    void joinFatCollectPathsThread() override;
    void listFatPaths(Paths& paths, uint32_t from, uint32_t num) override;
    void* getFatCollectedPathDb(uint32_t& count) override;
    void closeFatCollectedPathDb() override;
    void changeFatCurrentDirectory(uint32_t inode, const std::string& directory) override;
    void getInfosAboutFatCurrentDirectory(uint32_t& inode, std::string& directory,
                                          uint32_t& all, uint32_t& deleted) override;
    void listPathsInFatCurrentDirectory(Paths& paths, int filter, uint32_t from,
                                        uint32_t num) override;
    uint32_t readFileContentsInFatCurrentDirectory(const Inodes& inodes, char* buffer,
                                                   uint32_t size, uint32_t& used) override;
    uint32_t undeleteAllPathsInFatCurrentDirectory(const std::string& targetDir,
                                                   int filter) override;
    uint32_t undeletePathsInFatCurrentDirectory(const std::string& targetDir,
                                                const Inodes& inodes) override;
    uint32_t undeletePathsInFatPartition(const std::string& targetDir, int filter,
                                         const FatRecords& records) override;
    void startFatUndeletePathsThread(const std::string& targetDir, int filter,
                                     const FatRecords& records) override;
    void getFatUndeletePathsProgress(double& progress, uint32_t& count,
                                     bool& completed) override;
    void joinFatUndeletePathsThread() override;

    // Carving
    void listQuarneloSearchableExtensions(Extensions& extensions) override;
    void enableQuarneloSearchingExtensions(const Numbers& extensionNos) override;
    void startQuarneloSearchDiskThread(uint32_t diskNo, int searchScope) override;
    void startQuarneloSearchPartitionThread(uint32_t partitionNo, int searchScope) override;
    void getQuarneloSearchProgress(double& progress, uint32_t& count,
                                   ExtensionCounts& perExtension, bool& completed) override;
    void joinQuarneloSearchThread() override;
    void listQuarneloSearchedPaths(Paths& paths, uint32_t from, uint32_t num) override;
    void* getQuarneloSearchedPathDb(uint32_t& count) override;
    uint32_t readQuarneloFileContents(const Numbers& pathNos, char* buffer, uint32_t size,
                                      uint32_t& used) override;
    uint32_t recoveryQuarneloSearchedPath(const std::string& targetDir,
                                          uint32_t pathNo) override;
    void recoveryQuarneloChoosedPaths(const std::string& targetDir,
                                      const std::set<uint32_t>& pathNos) override;
    uint32_t recoveryQuarneloSearchedPaths(const std::string& targetDir, uint32_t lotsNum,
                                           uint32_t from, uint32_t num) override;
    void startQuarneloRecoveryPathsThread(const std::string& targetDir, uint32_t lotsNum,
                                          uint32_t from, uint32_t num) override;
    void getQuarneloRecoveryPathsProgress(double& progress, uint32_t& count,
                                          bool& completed) override;
    void joinQuarneloRecoveryPathsThread() override;

    // Combined search
    void listSuitSearchableExtensions(Extensions& extensions) override;
    void enableSuitSearchingExtensions(const Numbers& extensionNos) override;
    void startSuitSearchDiskThread(uint32_t diskNo, int searchScope) override;
    void startSuitSearchPartitionThread(uint32_t partitionNo, int searchScope) override;
    void joinSuitSearchThread() override;
    void listSuitNtfsScannedPaths(Paths& paths, uint32_t from, uint32_t num,
                                  uint32_t partitionNo) override;
    void listSuitQuarneloSearchedPaths(Paths& paths, uint32_t from, uint32_t num) override;
    void startSuitQuarneloRecoveryPathsThread(const std::string& targetDir, uint32_t lotsNum,
                                              uint32_t from, uint32_t num) override;
    void joinSuitQuarneloRecoveryPathsThread() override;
    void getSuitSearchProgress(double& progress, uint32_t& count, ExtensionCounts& perExtension,
                               bool& completed) override;
    void startSuitNtfsUndeletePathsThread(const std::string& targetDir, uint32_t* pathNos,
                                          uint32_t n, uint32_t partitionNo) override;
    void joinSuitNtfsUndeletePathsThread() override;
    void* getSuitNtfsScannedPathDb(uint32_t& count, uint32_t partitionNo) override;
    // The NTFS undelete of chosen path numbers over the combined result's NTFS node
    // partitionNo: the count of files written; 0 without such a node. No instruction
    // reaches it.
    static uint32_t undeleteSuitNtfsScannedPaths(const std::string& targetDir,
                                                 uint32_t* pathNos, uint32_t n,
                                                 uint32_t partitionNo);
    void listSuitPartitions(uint32_t diskNo, Partitions& partitions) override;
    uint32_t readSuitQuarneloFileContents(const Numbers& pathNos, char* buffer, uint32_t size,
                                          uint32_t& used) override;
    uint32_t readSuitNtfsFileContents(const Numbers& pathNos, char* buffer, uint32_t size,
                                      uint32_t& used, uint32_t partitionNo) override;
    void* getSuitFatCollectedPathDb(uint32_t& count, uint32_t partitionNo) override;
    void listSuitFatPaths(Paths& paths, uint32_t from, uint32_t num,
                          uint32_t partitionNo) override;
    void closeSuitFatCollectedPathDb(uint32_t partitionNo) override;
    void changeSuitFatCurrentDirectory(uint32_t inode, const std::string& directory,
                                       uint32_t partitionNo) override;
    uint32_t readFileContentsInSuitFatCurrentDirectory(const Inodes& inodes, char* buffer,
                                                       uint32_t size, uint32_t& used,
                                                       uint32_t partitionNo) override;
    void startSuitFatUndeletePathsThread(const std::string& targetDir, int filter,
                                         const FatRecords& records,
                                         uint32_t partitionNo) override;
    void joinSuitFatUndeletePathsThread() override;

    // Task control
    void terminateCurrentTask() override;
    // Clears the whole session: the result first, then the disks it reads through.
    virtual void reset();

    // Lives while the service thread runs one request. The synchronous operations it runs
    // (a copy and the checks of its guesses among them) look at the session's stop
    // request as the tasks do, so a stop of the service (stopTasks) asks them to stop
    // too; when the request ends with no task at work, a stop request left is cleared, so
    // that it never cuts short the next one. A client's terminate stops tasks only.
    class ForegroundWork {
    public:
        ForegroundWork();
        ~ForegroundWork();
        ForegroundWork(const ForegroundWork&) = delete;
        ForegroundWork& operator=(const ForegroundWork&) = delete;
    };

    // At the end of the service. stopTasks asks every task at work (those waiting for the
    // engine included) and the request the service thread runs, if any, to stop, and waits
    // for them to end, limit at most (0: asks once); it reads atomic marks and sets the
    // stop request under a lock held for a few loads, so any thread may call it. True when
    // nothing is at work any more. endTasks does the same and then joins every worker
    // whose task has ended; it runs on the thread that starts the tasks, once no request
    // runs. True when no task is left at work.
    static bool stopTasks(std::chrono::milliseconds limit);
    static bool endTasks(std::chrono::milliseconds limit);

    // ---------------------------------------------------------------------------------
    // Shared by the operations
    // ---------------------------------------------------------------------------------

    // Task protocol. startTask runs body on the worker of kind and returns at once; body
    // must own copies of everything it reads. The worker holds the engine lock for the
    // whole body and, with replacesResult, the session result exclusively (the lock-free
    // readers are refused meanwhile). A CommonException escaping body is stored in the
    // session's error record, any other exception as "Unknown error!" of functionName;
    // completed is then 1. A finished but unjoined worker of the kind is joined first; a
    // running one makes the start fail with an error. Before it returns, a start that
    // finds no task at work clears the stop request and what the progress queries answer
    // of the previous task (progress, count, completion, stored error); otherwise the
    // worker clears the latter when it takes the engine over. atStart, when given, runs
    // on the caller's thread once the start is accepted, before the worker is made: it
    // resets what only this kind of task reports.
    static void startTask(TaskKind kind, const std::string& functionName, bool replacesResult,
                          std::function<void()> body,
                          const std::function<void()>& atStart = nullptr);
    // Waits for the worker of kind once its task has completed. No worker: the standard
    // library's error (std::system_error); a task still at work: a CommonException.
    static void joinTask(TaskKind kind, const std::string& functionName);
    // The normal end of a task body: progress 1.0 unless a stop was requested, the stop
    // request cleared, completed set.
    static void finishTask();
    // Sets completed without touching progress or the stop request. Task bodies mark
    // their completion only through this or finishTask.
    static void markTaskCompleted();
    // Progress, count and completed of the session, then checkGlobalSessionIncident.
    static void getSessionProgress(double& progress, uint32_t& count, bool& completed);
    // What query answers: while a task of its kinds holds the session, that task's
    // figures as it goes (its stored error raised); once it has ended, the figures and
    // error it ended with, whatever ran after it; after a refused start of its kinds,
    // progress 0, count 0, completed, and the refusal raised; before any, zeros, not
    // completed. A start of its kinds that waits for another task answers zeros.
    static void getTaskProgress(ProgressQuery query, double& progress, uint32_t& count,
                                bool& completed);
    // A start of kind that was refused before its task began (its parameters, its target,
    // no worker): its query answers the refusal from now on. Ignored while a task of the
    // query's kinds is at work, whose figures those stay.
    static void refuseStart(TaskKind kind, const common::CommonException& refusal);

    // The engine lock for a synchronous operation: refused at once while a task runs.
    static std::unique_lock<std::mutex> lockEngine(const std::string& functionName);
    // Shared hold of the session result for the readers that take no engine lock:
    // refused at once while a task replaces or frees the result. With readsDisks the
    // reader also reads the disks (content previews) and is refused while any task runs,
    // since the disk caches are not shared between threads.
    struct ResultReader {
        std::unique_lock<std::mutex> engine;
        std::shared_lock<std::shared_mutex> result;
    };
    static ResultReader readResult(const std::string& functionName, bool readsDisks);
    // Exclusive hold of the session result, for synchronous operations (under the engine
    // lock) that replace or free it.
    static std::unique_lock<std::shared_mutex> writeResult();
    // Guards the carving format table; never held together with the engine lock.
    static std::mutex& extensionsLock();

    // Engine error record to exception and back.
    static void translate(const velto_incident_t* incident, common::CommonException& e);
    static void translate(const common::CommonException& e, velto_incident_t* incident);
    // Raises the session's stored error (the record is left as it is).
    static void checkGlobalSessionIncident();
    // Whether the partition's file-system kind is among the PARTITION_TYPE_* bits of mask.
    static bool checkPartitionType(const partition_t* partition, uint32_t typesMask);
    // Removes an old path-database file; ":memory:" and "" are left alone.
    static void deleteSqliteDbFile(const std::string& path);
    // Packs the items of ids into buffer: per item a little-endian 32-bit id and a signed
    // 32-bit length (-1: unreadable), then the bytes. Returns the items packed; used gets
    // the bytes written.
    static uint32_t packContents(const std::vector<uint32_t>& ids, char* buffer, uint32_t size,
                                 uint32_t& used, const ContentReader& reader);

    // The device the session reads (its scanned disk, as "\\.\PhysicalDrive1"): empty when
    // it reads none; nothing when a running task holds the engine (it may be reading any).
    static std::optional<std::string> scannedDevice();

    // Look-ups of the disk half (callers hold the engine lock).
    static disk_t* get_disk_from_session_by_disk_no(uint32_t diskNo);
    static void get_disk_and_partition_from_session_by_partition_no(uint32_t partitionNo,
                                                                    disk_t*& disk,
                                                                    partition_t*& partition);
    static std::shared_ptr<VtDisk> translate(uint32_t diskNo, disk_t* disk);
    static std::shared_ptr<VtPartition> translate(uint32_t partitionNo, disk_t* disk,
                                                  partition_t* partition);

    // The reusable path and inode buffers.
    static const uint32_t PATH_BUFFER_SIZE;  // 10240 velto_path_t
    static const uint32_t INODE_BUFFER_SIZE; // 4096 inodes
    static const uint32_t COMMON_BUFFER_NUMBERS; // 2097152 numbers (8 MiB)
    static velto_path_t* pathBuffer();
    static uint32_t* inodeBuffer();
    static uint32_t* commonBuffer();

    // The engine's path record as a VtPath (an empty full name is refused), and a run of
    // records appended to paths after emptying it: the NTFS, FAT and carving listings.
    static std::shared_ptr<VtPath> translate(const velto_path_t& record);
    static void translate(velto_path_t* records, uint32_t count, Paths& paths);

    // The progress record of the FAT partition-wide undelete (atomic fields).
    // The progress the FAT undelete record holds now.
    static double fatUndeleteProgress();
    static void setFatUndeleteProgress(double progress, uint32_t undeletedPathsNum,
                                       bool completed);

    // ---------------------------------------------------------------------------------
    // FAT browsing helpers (VtMarvolinSpyImplFat, VtMarvolinSpyImplPathWalk); the caller
    // holds the engine lock and passes the session's FAT result.
    // ---------------------------------------------------------------------------------
    static void getInfosAboutFatCurrentDirectoryWithoutLock(uint32_t& inode,
                                                            std::string& directory,
                                                            uint32_t& all, uint32_t& deleted,
                                                            void* fatResult);
    static uint32_t undeletePathsInFatCurrentDirectoryWithoutLock(const std::string& targetDir,
                                                                  const Inodes& inodes,
                                                                  void* fatResult);
    static uint32_t readFileContentsInFatCurrentDirectoryF(const Inodes& inodes, char* buffer,
                                                           uint32_t size, uint32_t& used,
                                                           void* fatResult);
    static uint32_t undeletePathsInFatPartitionWithoutLock(const std::string& targetDir,
                                                           int filter, const FatRecords& records);
    static uint32_t undeleteFatPathsInBatchesWithoutLlock(const std::string& targetDir,
                                                          int filter, const FatRecords& records,
                                                          void* fatResult);
    // Whether path lies in or below a member of set ("/" covers all), and which member.
    static bool isCoveredBy(const std::set<std::string>& set, const std::string& path,
                            std::string& cover);
    // The FAT path walk into the database dbName (":memory:" for the service).
    static void collectFatPath(const std::string& dbName);

private:
    VtMarvolinSpyImpl();
};

} // namespace marvolin
} // namespace velto
