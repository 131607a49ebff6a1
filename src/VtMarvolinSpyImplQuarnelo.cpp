// The engine facade, carving: the format list, the search, listing, previews and recovery.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "Logger.h"
#include "carve/velto_quarnelo.h"

using velto::common::CommonException;
using velto::common::gLogger;

namespace velto {
namespace marvolin {

namespace {

// The carving extension table the engine fills, guarded by the extensions lock.
const uint32_t EXTENSION_TABLE_SIZE = 512;
// The format listing and the carving progress query both fill this table from its first row, each
// overwriting what the other left. A row may be read only while the extensions lock taken for its
// fill is still held, and only below the count that fill returned.
velto_quarnelo_extension_t staticExtensions[EXTENSION_TABLE_SIZE];

std::string kindError(const velto_session_t* s) {
    return "The global session result type[" + std::to_string(s->result_type) +
           "] not of Quarnelo searched files!";
}

// The carving result of the session; the kind error of function when it holds another.
const velto_quarnelo_result_t* quarneloResult(const std::string& function) {
    velto_session_t* s = session();
    // The session keeps its result as an untyped pointer, so the kind has to be checked before the
    // cast below. A null result of the right kind passes through as null, and the caller must be
    // ready for it.
    if (s->result_type != VELTO_RESULT_QUARNELO)
        throw FACADE_ERROR(kindError(s), function);
    return static_cast<const velto_quarnelo_result_t*>(s->result);
}

// The range copy into targetDir; the number of files written whole.
uint32_t recoverQuarneloRange(const std::string& targetDir, uint32_t lotsNum, uint32_t from,
                              uint32_t num, const velto_quarnelo_result_t* result) {
    // A local incident keeps the error of this copy apart from the one stored in the session.
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t count =
        recovery_quarnelo_searched_files(targetDir.c_str(), lotsNum, from, num, &incident, result);
    // The range asked, as far as the result holds it.
    const uint64_t held = result != nullptr && from < result->result_num
                              ? std::min<uint64_t>(num, result->result_num - from)
                              : 0;
    // The stop check needs to know how many files could have been written. With 10 files held,
    // from 8 and num 5, held is min(5, 2) = 2; with from 10 it is 0, and a count of 0 is then not
    // taken for a stop. The check comes before the plain raise and is handed the engine's own
    // error text.
    if (held != 0)
        raiseIfStopped(count, held, incident.error_code != 0 ? textOf(incident.error_message, sizeof(incident.error_message)) : std::string(),
                       "found files", "recoveryQuarneloSearchedPaths");
    raiseIncident(incident);
    return count;
}

} // namespace

void VtMarvolinSpyImpl::listQuarneloSearchableExtensions(Extensions& extensions) {
    // The lock covers both the fill and the copy, because the progress query writes into the same
    // rows.
    std::lock_guard<std::mutex> lock(extensionsLock());
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t n =
        velto_quarnelo_list_extensions(staticExtensions, EXTENSION_TABLE_SIZE, &incident);
    extensions.clear();
    for (uint32_t i = 0; i < n; i++) {
        const velto_quarnelo_extension_t& row = staticExtensions[i];
        auto extension = std::make_shared<VtExtension>();
        extension->setExtensionNo(row.extension_no);
        // Building a std::string from a null pointer is undefined, so a missing name or
        // description becomes an empty string.
        extension->setExtension(row.extension != nullptr ? row.extension : "");
        extension->setDescription(row.description != nullptr ? row.description : "");
        extension->setEnableSearch(row.enabled != 0);
        extension->setSearchedNum(row.searched_num);
        extensions.push_back(extension);
    }
    // Raised after the copy, so the caller's list already holds the rows the engine returned when
    // this throws.
    raiseIncident(incident);
}

// Shared by the plain and the combined carving, which pass their own name for the error text. It
// takes no lock itself; both callers hold the engine lock around it.
void enableSearchingExtensions(const VtMarvolin::Numbers& extensionNos, const char* function) {
    // The numbers go into a fixed array on the stack, so the size is checked before the copy: 512
    // numbers fit, 513 throw.
    if (extensionNos.size() > EXTENSION_TABLE_SIZE)
        throw FACADE_ERROR("The extensionNos[" + std::to_string(extensionNos.size()) +
                               "] too many!",
                           function);
    uint32_t numbers[EXTENSION_TABLE_SIZE];
    for (size_t i = 0; i < extensionNos.size(); i++)
        numbers[i] = extensionNos[i];
    velto_incident_t incident;
    reset_velto_incident(&incident);
    // The array is filled only up to the size of the list, so the engine must be given that size
    // and not the capacity. An empty list is passed on as a count of 0.
    velto_quarnelo_enable_search_extensions(numbers, static_cast<uint32_t>(extensionNos.size()),
                                            &incident);
    raiseIncident(incident);
}

void VtMarvolinSpyImpl::enableQuarneloSearchingExtensions(const Numbers& extensionNos) {
    std::unique_lock<std::mutex> engine = lockEngine("enableQuarneloSearchingExtensions");
    enableSearchingExtensions(extensionNos, "enableQuarneloSearchingExtensions");
}

void VtMarvolinSpyImpl::startQuarneloSearchDiskThread(uint32_t diskNo, int searchScope) {
    // Both arguments are captured by value, so the task body does not depend on this call's stack
    // frame.
    startTask(TASK_QUARNELO_SEARCH, "quarneloSearchDiskEngine", true, [diskNo, searchScope]() {
        // A failed disk look-up is caught inside this call, so finishTask still runs after it.
        searchDiskInTask(diskNo, searchScope);
        finishTask();
    });
}

// The carving step of both the plain and the combined disk search. It catches a look-up error and
// writes it into the session's incident, so the caller carries on with its closing steps.
void searchDiskInTask(uint32_t diskNo, int searchScope) {
    velto_session_t* s = session();
    reset_the_latter_half_of_velto_session_keeping_flags(s);
    try {
        disk_t* disk = VtMarvolinSpyImpl::get_disk_from_session_by_disk_no(diskNo);
        // Set only once the look-up has succeeded, since it throws on failure. The null partition,
        // here and in the search call, stands for a search of the whole disk.
        s->scanned_disk = disk;
        s->scanned_partition = nullptr;
        velto_quarnelo_search(disk, nullptr, static_cast<unsigned int>(searchScope));
    } catch (const CommonException& e) {
        VtMarvolinSpyImpl::translate(e, s->velto_incident);
    }
}

void VtMarvolinSpyImpl::startQuarneloSearchPartitionThread(uint32_t partitionNo,
                                                           int searchScope) {
    startTask(TASK_QUARNELO_SEARCH, "quarneloSearchPartitionEngine", true,
              [partitionNo, searchScope]() {
                  velto_session_t* s = session();
                  reset_the_latter_half_of_velto_session_keeping_flags(s);
                  disk_t* disk = nullptr;
                  partition_t* partition = nullptr;
                  // A failed look-up is stored by the task protocol (completed, no
                  // progress, no log lines).
                  get_disk_and_partition_from_session_by_partition_no(partitionNo, disk,
                                                                      partition);
                  s->scanned_disk = disk;
                  s->scanned_partition = partition;
                  velto_quarnelo_search(disk, partition, static_cast<unsigned int>(searchScope));
                  // Logged before finishTask, so the lines show the figures as the search itself
                  // left them.
                  if (gLogger) {
                      char progress[64];
                      std::snprintf(progress, sizeof(progress), "%.6f",
                                    velto_session_get_progress(s));
                      gLogger->writeln(std::string("quarneloSearchPartitionEngine progress:") +
                                       progress);
                      gLogger->writeln("quarneloSearchPartitionEngine result_num:" +
                                       std::to_string(velto_session_get_result_num(s)));
                      gLogger->writeln("quarneloSearchPartitionEngine completed:" +
                                       std::to_string(velto_session_get_completed(s)));
                  }
                  finishTask();
              });
}

void VtMarvolinSpyImpl::getQuarneloSearchProgress(double& progress, uint32_t& count,
                                                  ExtensionCounts& perExtension,
                                                  bool& completed) {
    std::lock_guard<std::mutex> lock(extensionsLock());
    getTaskProgress(QUERY_CARVING_SEARCH, progress, count, completed);
    // The line is written at each query that finds the search completed, so a caller that keeps
    // polling repeats it.
    if (completed && gLogger)
        gLogger->writeln("getQuarneloSearchProgress result_num" + std::to_string(count));
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t n =
        velto_get_quarnelo_search_ext_nums(staticExtensions, EXTENSION_TABLE_SIZE, &incident);
    // Raised before the map is cleared: on an engine error perExtension keeps its earlier content,
    // although progress, count and completed have already been set.
    raiseIncident(incident);
    perExtension.clear();
    for (uint32_t i = 0; i < n; i++)
        perExtension.emplace(staticExtensions[i].extension != nullptr ? staticExtensions[i].extension
                                                                      : "",
                             staticExtensions[i].searched_num);
}

void VtMarvolinSpyImpl::listQuarneloSearchedPaths(Paths& paths, uint32_t from, uint32_t num) {
    ResultReader reader = readResult("listQuarneloSearchedPaths", false);
    velto_session_t* s = session();
    // A session without a result is no error here: the caller's list stays as it was. A result of
    // another kind does throw, in the check below.
    if (s->result == nullptr)
        return;
    listQuarneloPaths(paths, from, num, quarneloResult("listQuarneloSearchedPaths"));
}

// Lists from the result it is given and not from the session, so the combined search can pass the
// carving result it holds. The pointer is untyped and cast back unchecked; the caller must have
// established its kind.
void listQuarneloPaths(VtMarvolin::Paths& paths, uint32_t from, uint32_t num,
                       const void* quarneloResult) {
    // Declared here so that whatever storage the helper places in it lives until the records have
    // been translated.
    std::vector<velto_path_t> temporary;
    velto_path_t* records = listingRecords(num, temporary);
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t count =
        list_quarnelo_searched_files(records, from, num, &incident,
                                     static_cast<const velto_quarnelo_result_t*>(quarneloResult));
    // Raised before the translation, so records of a failed listing do not reach the caller's
    // list.
    raiseIncident(incident);
    VtMarvolinSpyImpl::translate(records, count, paths);
}

uint32_t VtMarvolinSpyImpl::readQuarneloFileContents(const Numbers& pathNos, char* buffer,
                                                     uint32_t size, uint32_t& used) {
    // Cleared before anything can return or throw, so the caller does not read a stale length.
    used = 0;
    ResultReader reader = readResult("readQuarneloFileContents", true);
    velto_session_t* s = session();
    if (s->result == nullptr)
        return 0;
    return previewQuarneloFiles(pathNos, buffer, size, used,
                                quarneloResult("readQuarneloFileContents"));
}

uint32_t previewQuarneloFiles(const VtMarvolin::Numbers& pathNos, char* buffer, uint32_t size,
                              uint32_t& used, const void* quarneloResult) {
    const velto_quarnelo_result_t* result =
        static_cast<const velto_quarnelo_result_t*>(quarneloResult);
    // The packing is left to packContents, which gets a callback that reads one file by its number
    // into the room it is offered. The callback captures the result pointer, so the result must
    // stay alive for the whole call.
    return VtMarvolinSpyImpl::packContents(
        pathNos, buffer, size, used,
        [result](uint32_t id, char* out, uint32_t room, velto_incident_t* incident) {
            return recovery_quarnelo_file_to_buff(id, out, room, incident, result);
        });
}

uint32_t VtMarvolinSpyImpl::recoveryQuarneloSearchedPath(const std::string& targetDir,
                                                         uint32_t pathNo) {
    std::unique_lock<std::mutex> engine = lockEngine("recoveryQuarneloSearchedPath");
    const velto_quarnelo_result_t* result = quarneloResult("recoveryQuarneloSearchedPaths");
    // One number names one file: a number the result does not hold is an error, where a
    // range starting at the count is only empty.
    if (result == nullptr || pathNo >= result->result_num)
        throw FACADE_ERROR("array index error: found file " + std::to_string(pathNo) +
                               " is past the end of the result (" +
                               std::to_string(result != nullptr ? result->result_num : 0) +
                               " found files)",
                           "recoveryQuarneloSearchedPath");
    // A range of one file. With 5 files held, number 4 passes the check above and gives a held
    // range of min(1, 1) = 1, while number 5 has already thrown.
    return recoverQuarneloRange(targetDir, 0, pathNo, 1, result);
}

void VtMarvolinSpyImpl::recoveryQuarneloChoosedPaths(const std::string& targetDir,
                                                     const std::set<uint32_t>& pathNos) {
    std::unique_lock<std::mutex> engine = lockEngine("recoveryQuarneloChoosedPaths");
    // Called for its kind check alone; the returned pointer is not needed, as the engine call
    // below takes no result.
    quarneloResult("recoveryQuarneloChoosedPaths");
    uint32_t* batch = commonBuffer();
    uint32_t stored = 0;
    velto_incident_t incident;
    reset_velto_incident(&incident);
    // Passes on the numbers gathered so far and empties the batch. An error throws out of the
    // whole method, after earlier batches have already been handed over.
    auto handOver = [&]() {
        recovery_quarnelo_choosed_files(targetDir.c_str(), batch, stored, &incident);
        raiseIncident(incident);
        stored = 0;
    };
    // The set yields its numbers in ascending order and without duplicates, so no file is asked
    // for twice.
    for (uint32_t number : pathNos) {
        batch[stored++] = number;
        // Handing over as soon as the buffer is full keeps the next write inside it. With room for
        // N numbers, a set of N + 1 goes out as N and then 1.
        if (stored == COMMON_BUFFER_NUMBERS)
            handOver();
    }
    // Sends the last, partly filled batch. An empty set, or one that exactly filled the last
    // batch, makes no further call.
    if (stored > 0)
        handOver();
}

uint32_t VtMarvolinSpyImpl::recoveryQuarneloSearchedPaths(const std::string& targetDir,
                                                          uint32_t lotsNum, uint32_t from,
                                                          uint32_t num) {
    std::unique_lock<std::mutex> engine = lockEngine("recoveryQuarneloSearchedPaths");
    return recoverQuarneloRange(targetDir, lotsNum, from, num,
                                quarneloResult("recoveryQuarneloSearchedPaths"));
}

void VtMarvolinSpyImpl::startQuarneloRecoveryPathsThread(const std::string& targetDir,
                                                         uint32_t lotsNum, uint32_t from,
                                                         uint32_t num) {
    startTask(TASK_QUARNELO_RECOVERY_PATHS, "quarneloRecoveryPathsEngine", false,
              [targetDir, lotsNum, from, num]() {
                  velto_session_t* s = session();
                  // A wrong kind is written into the session's incident and the task marked
                  // completed, so the error reaches whoever polls the task. finishTask is not run
                  // on this path.
                  if (s->result_type != VELTO_RESULT_QUARNELO) {
                      set_velto_incident(s->velto_incident, -1, kindError(s).c_str(), FACADE_FILE,
                                         "quarneloRecoveryPathsEngine", __LINE__);
                      markTaskCompleted();
                      return;
                  }
                  recoverQuarneloPathsInTask(targetDir, lotsNum, from, num, s->result);
              });
}

void recoverQuarneloPathsInTask(const std::string& targetDir, uint32_t lotsNum, uint32_t from,
                                uint32_t num, const void* quarneloResult) {
    velto_session_t* s = session();
    // Progress and completion are reset before the copy starts, so a query during it does not read
    // the values of the task before. Errors go straight into the session's incident, and the
    // number of files written is not returned.
    velto_session_set_progress(s, 0.0);
    velto_session_set_completed(s, 0);
    recovery_quarnelo_searched_files(targetDir.c_str(), lotsNum, from, num, s->velto_incident,
                                     static_cast<const velto_quarnelo_result_t*>(quarneloResult));
    VtMarvolinSpyImpl::finishTask();
}

} // namespace marvolin
} // namespace velto
