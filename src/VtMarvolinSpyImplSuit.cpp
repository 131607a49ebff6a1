// The engine facade, combined search: carving, then a scan of each lost partition.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

#include <atomic>
#include <stdexcept>
#include <vector>

#include "VtMarvolinDao.h"
#include "browse/ntfs_vaz.h"
#include "browse/velto_ntfs_undelete.h"
#include "browse/velto_fat_undelete.h"
#include "carve/velto_quarnelo.h"
#include "carve/velto_suit.h"

using velto::common::CommonException;

namespace velto {
namespace marvolin {

namespace {

// Masks passed to checkPartitionType. They share no bit (0x207 is 0x200 + 0x007), and they decide
// which scan a lost partition gets and which queries accept its node.
const uint32_t NTFS_KINDS = 0x100;
const uint32_t FAT_KINDS = 0x207;
// The size of the local table in the progress query, which is also the capacity told to the engine
// there; the two must agree.
const uint32_t EXTENSION_TABLE_SIZE = 512;

// What the progress query reads of the combined search while its worker runs, without the
// engine lock: the phase counters are kept here, never read from a result that a later task
// may free.
std::atomic<bool> suitBegun{false};
// Switches the progress query from the live session figures to the counters kept here. It is set
// after suitCount, so a reader that sees it true also finds the carving count.
std::atomic<bool> suitCarved{false};
// Counts the partition being scanned as well as those finished, because it is raised before each
// scan starts.
std::atomic<uint32_t> suitPartsBegun{0};
// Counts just the lost partitions that pass one of the two masks; the others are skipped and do
// not slow the progress.
std::atomic<uint32_t> suitPartsToExamine{0};
// The number of carved files, kept here because the partition scans that follow reset the session
// and its own count.
std::atomic<uint32_t> suitCount{0};
std::atomic<bool> suitCompleted{false};

// A combined search begun, no phase of it done: what its progress query answers from the
// start of the task, not what the search before it left.
void resetSuitProgress() {
    suitCarved.store(false);
    suitPartsBegun.store(0);
    suitPartsToExamine.store(0);
    suitCount.store(0);
    suitCompleted.store(false);
    // Stored last, so a reader that sees the first search begin also sees the cleared counters. It
    // stays true from then on, and later searches rely on the stores above to clear the old
    // figures.
    suitBegun.store(true);
}

// The combined result the session holds, or null (the kind error of function when it
// holds a result of another kind and raiseOnKind).
velto_suit_result_struct_t* suitResult(const std::string& function, bool raiseOnKind) {
    velto_session_t* s = session();
    // An empty session is answered with null before its kind is looked at, even when raiseOnKind
    // is set. A caller that passes false cannot tell an empty session from one of another kind.
    if (s->result == nullptr)
        return nullptr;
    if (s->result_type != VELTO_RESULT_SUIT) {
        if (!raiseOnKind)
            return nullptr;
        throw FACADE_ERROR("The global session result type[" + std::to_string(s->result_type) +
                               "] not of Suit searched files!",
                           function);
    }
    return static_cast<velto_suit_result_struct_t*>(s->result);
}

// The NTFS scan of one lost partition; its result stays in the session for the node.
void suitNtfsScanPartitionEngine(partition_t* partition, disk_t* disk) {
    const char* const function = "suitNtfsScanPartitionEngine";
    velto_session_t* s = session();
    reset_the_latter_half_of_velto_session(s);
    // A wrong partition kind is stored as an incident and not thrown, so the loop over the lost
    // partitions goes on with the next one.
    if (!VtMarvolinSpyImpl::checkPartitionType(partition, NTFS_KINDS)) {
        set_velto_incident(s->velto_incident, -1, "The target partition not NTFS!", FACADE_FILE,
                           function, __LINE__);
        return;
    }
    s->scanned_disk = disk;
    s->scanned_partition = partition;
    // The object is not used by name, but it must live until the scan returns. As an unnamed
    // temporary it would be destroyed at the end of this statement.
    const BackupBootRedirect backup(disk, partition);
    char* command = nullptr;
    velto_ntfs_undelete_part(disk, partition, 0, &command);
}

// The FAT set-up and path walk of one lost partition. A set-up that fails leaves no
// result, and the walk runs only over a result whose reader is open.
void initSuitFatUndeletion(partition_t* partition, disk_t* disk) {
    const char* const function = "initSuitFatUndeletion";
    velto_session_t* s = session();
    reset_the_latter_half_of_velto_session(s);
    if (!VtMarvolinSpyImpl::checkPartitionType(partition, FAT_KINDS)) {
        set_velto_incident(s->velto_incident, -1, "The target partition not FAT or exFAT!",
                           FACADE_FILE, function, __LINE__);
        return;
    }
    s->scanned_disk = disk;
    s->scanned_partition = partition;
    velto_session_init_fat_undelete_result();
    // The walk throws on a session without a FAT result, so a failed set-up ends here and the
    // incident it may have left is not replaced.
    if (s->result == nullptr || s->result_type != VELTO_RESULT_FAT_UNDELETE)
        return;
    try {
        // The name gives SQLite a database in memory, so the walk creates no database file. On a
        // CommonException collectFatPath closes the database before the error is stored below.
        VtMarvolinSpyImpl::collectFatPath(":memory:");
    } catch (const CommonException& e) {
        VtMarvolinSpyImpl::translate(e, s->velto_incident);
    }
}

// The carving phase has run (or failed); the partition phase and the end, on diskNo.
void suitPartitionsAndEnd(velto_suit_result_struct_t* suit, uint32_t diskNo) {
    velto_session_t* s = session();
    // The carving result moves into the combined result.
    if (s->result_type == VELTO_RESULT_QUARNELO && s->result != nullptr) {
        // The pointer changes owner: with result and its free function cleared, the session has
        // nothing left to free when the partition scans reset it, and the carving result survives
        // them.
        suit->quarnelo_result = static_cast<velto_quarnelo_result_t*>(s->result);
        s->result = nullptr;
        s->free_result = nullptr;
    }
    // Read before the partition phase, since each scan resets the session. The same count is put
    // back at the end, so the combined result reports its carved files.
    const uint32_t count = velto_session_get_result_num(s);
    global_vaz_suit_session->result_num = count;
    suitCount.store(count);
    suitCarved.store(true);
    // The lost partitions come from the carving result. Without one the partition phase is skipped
    // and the empty combined result is still installed below.
    if (suit->quarnelo_result != nullptr) {
        disk_t* disk = nullptr;
        try {
            disk = VtMarvolinSpyImpl::get_disk_from_session_by_disk_no(diskNo);
        } catch (const CommonException& e) {
            // The error is stored and disk stays null. That sets the number of partitions to 0 and
            // ends the loop before its first round.
            VtMarvolinSpyImpl::translate(e, s->velto_incident);
        }
        const list_part_t* lost = suit->quarnelo_result->list_lost_partitions;
        uint32_t toExamine = 0;
        // A first pass that only counts, because the progress needs the total before the first
        // scan. It uses the same two tests as the loop below, so the begun counter ends equal to
        // this total.
        for (const list_part_t* e = lost; e != nullptr; e = e->next)
            if (VtMarvolinSpyImpl::checkPartitionType(e->part, NTFS_KINDS) ||
                VtMarvolinSpyImpl::checkPartitionType(e->part, FAT_KINDS))
                toExamine++;
        suit->part_num = disk != nullptr ? toExamine : 0;
        suitPartsToExamine.store(suit->part_num);
        for (const list_part_t* e = lost; disk != nullptr && e != nullptr; e = e->next) {
            partition_t* partition = e->part;
            const bool ntfs = VtMarvolinSpyImpl::checkPartitionType(partition, NTFS_KINDS);
            if (!ntfs && !VtMarvolinSpyImpl::checkPartitionType(partition, FAT_KINDS))
                continue;
            suit->curr_part_num++;
            // Published before the scan, so the progress moves on when a partition is started and
            // not when it is done.
            suitPartsBegun.store(suit->curr_part_num);
            if (ntfs)
                suitNtfsScanPartitionEngine(partition, disk);
            else
                initSuitFatUndeletion(partition, disk);
            // Called right after the scan, while the session still belongs to this partition; the
            // next scan resets it. The node is added even when the scan failed, which is why
            // suitNode tests for a result. The call returns the list to keep, so its value is
            // stored back.
            suit->list_parts_result =
                velto_insert_new_partition_result(suit->list_parts_result, partition);
        }
    }
    // The session holds the combined result.
    if (s->free_result != nullptr)
        s->free_result(s->result);
    // Result, kind and free function change together: whoever frees the session's result later
    // must find the function that fits it.
    s->result = suit;
    s->result_type = VELTO_RESULT_SUIT;
    s->free_result = free_velto_suit_result;
    velto_session_set_result_num(s, count);
    global_vaz_suit_session->completed = 1;
    // Stored after the session has received the combined result, so a query that reports
    // completion is not ahead of the result it announces.
    suitCompleted.store(true);
}

// The start of both forms: the previous result freed, an empty combined result.
velto_suit_result_struct_t* beginSuitSearch() {
    // Comes first because it lets go of the previous result. The new one is held only by the
    // returned pointer until suitPartitionsAndEnd hands it to the session, so both starters must
    // reach that call.
    velto_init_suit_search_result();
    velto_suit_result_struct_t* suit = new_suit_result();
    if (suit == nullptr)
        throw std::bad_alloc();
    // The combined-search session only points at the result while it is the session's:
    // the progress query reads the counters above.
    global_vaz_suit_session->result_type = VELTO_RESULT_SUIT;
    global_vaz_suit_session->result = nullptr;
    global_vaz_suit_session->completed = 0;
    global_vaz_suit_session->result_num = 0;
    resetSuitProgress();
    return suit;
}

// The node numbered partitionNo whose partition passes mask and that holds a result, or
// null.
const velto_parts_result_struct_t* suitNode(const velto_suit_result_struct_t* suit,
                                            uint32_t partitionNo, uint32_t mask) {
    // Accepting null lets callers pass on what suitResult returns without a check of their own.
    if (suit == nullptr)
        return nullptr;
    // The first node with the number decides. If it has no result or its partition fails the mask,
    // the answer is null and no later node is tried, so a number of the wrong kind looks the same
    // as an unknown one.
    for (const velto_parts_result_struct_t* node = suit->list_parts_result; node != nullptr;
         node = node->next)
        if (node->num == partitionNo)
            return node->result != nullptr &&
                           VtMarvolinSpyImpl::checkPartitionType(node->part, mask)
                       ? node
                       : nullptr;
    return nullptr;
}

// Reads the kind from the session at the moment of the call, so it has to be used before anything
// changes the session.
std::string kindText(const char* tail) {
    return "The global session result type[" + std::to_string(session()->result_type) + "] " +
           tail;
}


} // namespace

void VtMarvolinSpyImpl::listSuitPartitions(uint32_t diskNo, Partitions& partitions) {
    std::unique_lock<std::mutex> engine = lockEngine("listSuitPartitions");
    const velto_suit_result_struct_t* suit = suitResult("listSuitPartitions", true);
    // Without a result the caller's list is left as it was, not emptied.
    if (suit == nullptr)
        return;
    // Looked up before the list is cleared: if the disk is unknown this throws and the caller
    // keeps the earlier content.
    disk_t* disk = get_disk_from_session_by_disk_no(diskNo);
    partitions.clear();
    // Nodes without a result are listed too, although the reading methods treat them as absent.
    // The number given out is the partitionNo those methods expect.
    for (const velto_parts_result_struct_t* node = suit->list_parts_result; node != nullptr;
         node = node->next)
        partitions.push_back(translate(node->num, disk, node->part));
}

void VtMarvolinSpyImpl::listSuitSearchableExtensions(Extensions&) {}

void VtMarvolinSpyImpl::enableSuitSearchingExtensions(const Numbers& extensionNos) {
    std::unique_lock<std::mutex> engine = lockEngine("enableSuitSearchingExtensions");
    // The same helper as plain carving, so the same limit on the count of numbers applies; just
    // the name in the error text differs.
    enableSearchingExtensions(extensionNos, "enableSuitSearchingExtensions");
}

void VtMarvolinSpyImpl::startSuitSearchDiskThread(uint32_t diskNo, int searchScope) {
    startTask(TASK_SUIT_SEARCH, "suitSearchDiskEngine", true, [diskNo, searchScope]() {
        // The order is fixed: the empty result is made first, carving fills the session, and the
        // partition phase then takes the carving result out of it. searchDiskInTask keeps look-up
        // errors to itself, so the last two steps run after a failed look-up as well.
        velto_suit_result_struct_t* suit = beginSuitSearch();
        searchDiskInTask(diskNo, searchScope);
        suitPartitionsAndEnd(suit, diskNo);
        finishTask();
    }, resetSuitProgress);
}

void VtMarvolinSpyImpl::startSuitSearchPartitionThread(uint32_t partitionNo, int searchScope) {
    startTask(TASK_SUIT_SEARCH, "suitPartitionEngine", true, [partitionNo, searchScope]() {
        velto_session_t* s = session();
        velto_suit_result_struct_t* suit = beginSuitSearch();
        reset_the_latter_half_of_velto_session_keeping_flags(s);
        // Unlike in the plain partition search, the error is caught here, because the combined
        // result must still be handed to the session and the progress brought to its end.
        try {
            disk_t* disk = nullptr;
            partition_t* partition = nullptr;
            get_disk_and_partition_from_session_by_partition_no(partitionNo, disk, partition);
            s->scanned_disk = disk;
            s->scanned_partition = partition;
            velto_quarnelo_search(disk, partition, static_cast<unsigned int>(searchScope));
        } catch (const CommonException& e) {
            translate(e, s->velto_incident);
        }
        // The disk number is the partition number without its low eight bits: 515 is 2 * 256 + 3
        // and gives disk 2.
        suitPartitionsAndEnd(suit, partitionNo >> 8);
        finishTask();
    }, resetSuitProgress);
}

// Works out the figures from the atomic counters and the session's progress values and takes no
// lock, so it can answer while the worker runs.
void suitSearchFigures(double& progress, uint32_t& count, bool& completed) {
    velto_session_t* s = session();
    progress = 0.0;
    count = 0;
    completed = false;
    if (!suitBegun.load())
        return;
    const uint32_t begun = suitPartsBegun.load();
    const uint32_t toExamine = suitPartsToExamine.load();
    if (!suitCarved.load()) {
        // Carving takes the first nine tenths of the scale: a session progress of 0.5 is shown as
        // 0.45.
        progress = velto_session_get_progress(s) * 0.9;
        count = velto_session_get_result_num(s);
    } else if (!suitCompleted.load() && begun < toExamine) {
        // The partitions share the last tenth. With 4 to examine and the second begun this gives
        // 0.9 + 0.1 * 2 / 4 = 0.95. The product is a double, so the division does not truncate,
        // and the condition above rules out a zero divisor.
        progress = 0.9 + 0.1 * begun / toExamine;
        count = suitCount.load();
    } else {
        // Also reached before the end is stored, for instance when there is no partition to
        // examine or the last one has begun. The end of the search is therefore told by completed
        // and not by a progress of 1.0.
        progress = 1.0;
        count = suitCount.load();
        completed = suitCompleted.load();
    }
}

void VtMarvolinSpyImpl::getSuitSearchProgress(double& progress, uint32_t& count,
                                              ExtensionCounts& perExtension, bool& completed) {
    std::lock_guard<std::mutex> lock(extensionsLock());
    getTaskProgress(QUERY_SUIT_SEARCH, progress, count, completed);
    // A table of its own, so the rows shared by the plain carving queries are not overwritten.
    // Vector storage also keeps 512 records off the stack.
    std::vector<velto_quarnelo_extension_t> table(EXTENSION_TABLE_SIZE);
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t n =
        velto_get_quarnelo_search_ext_nums(table.data(), EXTENSION_TABLE_SIZE, &incident);
    // On an engine error the map keeps its earlier content; the three figures above have already
    // been set.
    raiseIncident(incident);
    perExtension.clear();
    for (uint32_t i = 0; i < n; i++)
        perExtension.emplace(table[i].extension != nullptr ? table[i].extension : "",
                             table[i].searched_num);
}

void VtMarvolinSpyImpl::listSuitNtfsScannedPaths(Paths& paths, uint32_t from, uint32_t num,
                                                 uint32_t partitionNo) {
    const char* const function = "listSuitNtfsScannedPaths";
    ResultReader reader = readResult(function, false);
    const velto_suit_result_struct_t* suit = suitResult(function, false);
    // An empty session ends here too, not just one of another kind, since suitResult was asked not
    // to throw. The listing of plain carving returns quietly in that case.
    if (suit == nullptr)
        throw FACADE_ERROR(kindText("not of Quarnelo searched files!"), function);
    const velto_parts_result_struct_t* node = suitNode(suit, partitionNo, NTFS_KINDS);
    // An unknown partition, one of another kind or one without a result leaves the caller's list
    // unchanged and raises no error.
    if (node != nullptr)
        listNtfsPaths(paths, from, num, node->result);
}

void VtMarvolinSpyImpl::listSuitQuarneloSearchedPaths(Paths& paths, uint32_t from,
                                                      uint32_t num) {
    const char* const function = "listSuitQuarneloSearchedPaths";
    ResultReader reader = readResult(function, false);
    const velto_suit_result_struct_t* suit = suitResult(function, false);
    if (suit == nullptr)
        throw FACADE_ERROR(kindText("not of SuitQuarnelo searched files!"), function);
    // The combined result exists even when carving produced nothing to take over, so this pointer
    // has to be tested by itself.
    if (suit->quarnelo_result != nullptr)
        listQuarneloPaths(paths, from, num, suit->quarnelo_result);
}

uint32_t VtMarvolinSpyImpl::readSuitQuarneloFileContents(const Numbers& pathNos, char* buffer,
                                                         uint32_t size, uint32_t& used) {
    const char* const function = "readSuitQuarneloFileContents";
    used = 0;
    ResultReader reader = readResult(function, true);
    const velto_suit_result_struct_t* suit = suitResult(function, false);
    if (suit == nullptr)
        throw FACADE_ERROR(kindText("not of SuitQuarnelo searched files!"), function);
    // Without a carving result nothing is read, and used stays at the 0 set above.
    return suit->quarnelo_result != nullptr
               ? previewQuarneloFiles(pathNos, buffer, size, used, suit->quarnelo_result)
               : 0;
}

uint32_t VtMarvolinSpyImpl::readSuitNtfsFileContents(const Numbers& pathNos, char* buffer,
                                                     uint32_t size, uint32_t& used,
                                                     uint32_t partitionNo) {
    const char* const function = "readSuitNtfsFileContents";
    used = 0;
    ResultReader reader = readResult(function, true);
    // A missing combined result, an unknown number and a partition of another kind all become a
    // null node here, and the method answers 0 for each of them instead of throwing.
    const velto_parts_result_struct_t* node =
        suitNode(suitResult(function, false), partitionNo, NTFS_KINDS);
    return node != nullptr ? previewNtfsFiles(pathNos, buffer, size, used, node->result) : 0;
}

// Takes no lock itself; listSuitFatPaths calls it with its reader already held. The returned
// handle still belongs to the node's result, so the caller must not close it.
void* VtMarvolinSpyImpl::getSuitFatCollectedPathDb(uint32_t& count, uint32_t partitionNo) {
    const velto_parts_result_struct_t* node =
        suitNode(suitResult("getSuitFatCollectedPathDb", false), partitionNo, FAT_KINDS);
    const velto_fat_undelete_result_t* fat =
        node != nullptr ? static_cast<const velto_fat_undelete_result_t*>(node->result) : nullptr;
    // One error for several cases: no combined result, no fitting node, or a FAT result without a
    // path database, as when its walk failed.
    if (fat == nullptr || fat->fat_paths_db == nullptr)
        throw FACADE_ERROR("The fat collected database is NOT exists!",
                           "getSuitFatCollectedPathDb");
    VtMarvolinDao::PathStats stats;
    VtMarvolinDao::statVtPaths(fat->fat_paths_db, stats);
    count = static_cast<uint32_t>(stats["TotalPathNum"]);
    return fat->fat_paths_db;
}

void VtMarvolinSpyImpl::listSuitFatPaths(Paths& paths, uint32_t from, uint32_t num,
                                         uint32_t partitionNo) {
    // Held until the select is over, since the rows come straight from the database that the
    // closing method releases.
    ResultReader reader = readResult("listSuitFatPaths", false);
    uint32_t count = 0;
    void* db = getSuitFatCollectedPathDb(count, partitionNo);
    // Paging by row position: from 20 and num 10 give "LIMIT 10 OFFSET 20", the 21st to 30th row.
    // An offset past the last row yields no rows and no error.
    VtMarvolinDao::selectVtPaths(db, "LIMIT " + std::to_string(num) + " OFFSET " +
                                         std::to_string(from),
                                 paths);
}

void VtMarvolinSpyImpl::startSuitQuarneloRecoveryPathsThread(const std::string& targetDir,
                                                             uint32_t lotsNum, uint32_t from,
                                                             uint32_t num) {
    startTask(TASK_SUIT_QUARNELO_RECOVERY_PATHS, "suitQuarneloRecoveryPathsEngine", false,
              [targetDir, lotsNum, from, num]() {
                  const char* const function = "suitQuarneloRecoveryPathsEngine";
                  velto_session_t* s = session();
                  const velto_suit_result_struct_t* suit = suitResult(function, false);
                  // Nobody waits for a return value here, so the error is stored in the session
                  // and the task marked completed.
                  if (suit == nullptr) {
                      set_velto_incident(s->velto_incident, -1,
                                         kindText("not of Suit searched files!").c_str(),
                                         FACADE_FILE, function, __LINE__);
                      markTaskCompleted();
                      return;
                  }
                  recoverQuarneloPathsInTask(targetDir, lotsNum, from, num,
                                             suit->quarnelo_result);
              });
}

void VtMarvolinSpyImpl::startSuitNtfsUndeletePathsThread(const std::string& targetDir,
                                                         uint32_t* pathNos, uint32_t n,
                                                         uint32_t partitionNo) {
    // The array belongs to the caller and may be gone when the task runs, so the numbers are
    // copied before the task is started. A null pointer gives an empty list whatever n says.
    std::vector<uint32_t> numbers;
    if (pathNos != nullptr)
        numbers.assign(pathNos, pathNos + n);
    startTask(TASK_SUIT_NTFS_UNDELETE_PATHS, "SuitNtfsUndeletePathsEngine", false,
              [targetDir, numbers = std::move(numbers), partitionNo]() {
                  const char* const function = "SuitNtfsUndeletePathsEngine";
                  // An error left by an earlier step must not fail this one.
                  reset_velto_incident(session()->velto_incident);
                  const velto_suit_result_struct_t* suit = suitResult(function, false);
                  if (suit == nullptr)
                      throw FACADE_ERROR(kindText("not of NTFS scanned files!"), function);
                  const velto_parts_result_struct_t* node =
                      suitNode(suit, partitionNo, NTFS_KINDS);
                  // A partition without a usable NTFS result ends the task as completed with no
                  // error stored, whereas a missing combined result throws above.
                  if (node == nullptr) {
                      markTaskCompleted();
                      return;
                  }
                  undeleteNtfsPathsInTask(targetDir, numbers, node->result);
              });
}

uint32_t VtMarvolinSpyImpl::undeleteSuitNtfsScannedPaths(const std::string& targetDir,
                                                         uint32_t* pathNos, uint32_t n,
                                                         uint32_t partitionNo) {
    const char* const function = "undeleteSuitNtfsScannedPaths";
    std::unique_lock<std::mutex> engine = lockEngine(function);
    const velto_parts_result_struct_t* node =
        suitNode(suitResult(function, false), partitionNo, NTFS_KINDS);
    // Works within this call, so the caller's array can be used directly without the copy the
    // threaded form makes. A missing node gives 0 files.
    return node != nullptr ? undeleteNtfsPaths(targetDir, pathNos, n, node->result) : 0;
}

void* VtMarvolinSpyImpl::getSuitNtfsScannedPathDb(uint32_t& count, uint32_t) {
    count = 0;
    NOT_YET_IMPLEMENTED("getSuitNtfsScannedPathDb");
}

void VtMarvolinSpyImpl::closeSuitFatCollectedPathDb(uint32_t partitionNo) {
    const char* const function = "closeSuitFatCollectedPathDb";
    std::unique_lock<std::mutex> engine = lockEngine(function);
    // Taken after the engine lock, in the same order as in the directory change below. Taking the
    // two in opposite orders could deadlock.
    std::unique_lock<std::shared_mutex> result = writeResult();
    const velto_parts_result_struct_t* node =
        suitNode(suitResult(function, false), partitionNo, FAT_KINDS);
    // Releases only the path database. The node and its FAT result stay in the list for the other
    // queries.
    if (node != nullptr)
        velto_session_free_fat_paths_db(static_cast<velto_fat_undelete_result_t*>(node->result));
}

void VtMarvolinSpyImpl::changeSuitFatCurrentDirectory(uint32_t inode,
                                                      const std::string& directory,
                                                      uint32_t partitionNo) {
    const char* const function = "changeSuitFatCurrentDirectory";
    std::unique_lock<std::mutex> engine = lockEngine(function);
    // The change of directory alters the FAT result that preview calls read, so it needs the
    // writing side of the result lock and not a reader.
    std::unique_lock<std::shared_mutex> result = writeResult();
    const velto_suit_result_struct_t* suit = suitResult(function, false);
    if (suit == nullptr)
        throw FACADE_ERROR(kindText("not about FAT!"), function);
    const velto_parts_result_struct_t* node = suitNode(suit, partitionNo, FAT_KINDS);
    // An unknown or unfit partition is passed over silently and the current directory stays as it
    // was; a missing combined result has thrown above.
    if (node == nullptr)
        return;
    // The session must name the partition the node belongs to before the FAT call, because it may
    // still name the last one scanned or another one read since.
    session()->scanned_partition = node->part;
    velto_session_set_fat_current_inode(inode, directory.c_str(),
                                        static_cast<velto_fat_undelete_result_t*>(node->result));
    // The call above returns no status here; what went wrong is taken from the session's incident.
    checkGlobalSessionIncident();
}

uint32_t VtMarvolinSpyImpl::readFileContentsInSuitFatCurrentDirectory(const Inodes& inodes,
                                                                      char* buffer,
                                                                      uint32_t size,
                                                                      uint32_t& used,
                                                                      uint32_t partitionNo) {
    const char* const function = "readFileContentsInSuitFatCurrentDirectory";
    used = 0;
    ResultReader reader = readResult(function, true);
    const velto_suit_result_struct_t* suit = suitResult(function, false);
    // The two failures differ: without a combined result the answer is 0 bytes, while a partition
    // with no usable FAT result throws below.
    if (suit == nullptr)
        return 0;
    const velto_parts_result_struct_t* node = suitNode(suit, partitionNo, FAT_KINDS);
    if (node == nullptr)
        throw FACADE_ERROR("The fat collected database is NOT exists!", function);
    session()->scanned_partition = node->part;
    return previewFatFiles(inodes, buffer, size, used, node->result);
}

void VtMarvolinSpyImpl::startSuitFatUndeletePathsThread(const std::string& targetDir,
                                                        int filter, const FatRecords& records,
                                                        uint32_t partitionNo) {
    // Directory, filter and records are captured by value, so the task keeps its own copies. The
    // function given last resets the undelete figures, so that a query does not show those of the
    // run before.
    startTask(TASK_SUIT_FAT_UNDELETE_PATHS, "fatSuitUndeletePathsEngine", true,
              [targetDir, filter, records, partitionNo]() {
                  // The inner function finds the node only when it is run, inside the undelete
                  // step, so its errors are raised there. It captures by reference, which holds
                  // because the task's own copies outlive the call.
                  undeleteFatPathsInTask([&]() -> uint32_t {
                      const char* const function = "undeletePathsInSuitFatPartitionWithoutLock";
                      const velto_suit_result_struct_t* suit = suitResult(function, false);
                      if (suit == nullptr)
                          throw FACADE_ERROR(kindText("not about FAT!"), function);
                      const velto_parts_result_struct_t* node =
                          suitNode(suit, partitionNo, FAT_KINDS);
                      // A partition without a usable FAT result counts as 0 files undeleted and
                      // raises no error.
                      if (node == nullptr)
                          return 0;
                      session()->scanned_partition = node->part;
                      return undeleteFatPathsOfResult(targetDir, filter, records, node->result);
                  });
              },
              []() { setFatUndeleteProgress(0.0, 0, false); });
}

} // namespace marvolin
} // namespace velto
