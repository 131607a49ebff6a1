// The engine facade, NTFS deleted-file scan, listing, previews and undelete.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "browse/dir.h"
#include "browse/ntfs_vaz.h"
#include "browse/velto_ntfs_undelete.h"

using velto::common::CommonException;

namespace velto {
namespace marvolin {

namespace {

// Shared by the foreground check, ntfsResult, and the background one, ntfsUndeleteEngine, so both
// refuse a foreign result in the same words. The kind appears as its bare number.
std::string kindError(int kind) {
    return "The global session result type[" + std::to_string(kind) +
           "] not of NTFS scanned files!";
}

// The session's NTFS result; without a result NULL, with one of another kind an error.
const velto_ntfs_undelete_result_t* ntfsResult(const std::string& function) {
    velto_session_t* s = session();
    // Tested before the kind, because a missing result is no error here: the listing then leaves
    // its paths as they were, and the preview and undelete answer 0.
    if (s->result == nullptr)
        return nullptr;
    if (s->result_type != VELTO_RESULT_NTFS_UNDELETE)
        throw facadeError(kindError(s->result_type), function, __LINE__);
    // The cast rests wholly on the kind tested just above, so the two must stay together.
    return static_cast<const velto_ntfs_undelete_result_t*>(s->result);
}


// The outcome comes back through the session, not a return value: the engine leaves its result in
// s->result and its error in s->velto_incident, and the code after the scan judges the two
// together. A failed look-up or a partition of another type leaves by exception instead, before
// the scan and before finishTask.
void ntfsScanPartitionEngine(uint32_t partitionNo) {
    const char* const function = "ntfsScanPartitionEngine";
    velto_session_t* s = session();
    reset_the_latter_half_of_velto_session_keeping_flags(s);
    disk_t* disk = nullptr;
    partition_t* partition = nullptr;
    VtMarvolinSpyImpl::get_disk_and_partition_from_session_by_partition_no(partitionNo, disk,
                                                                           partition);
    if (!VtMarvolinSpyImpl::checkPartitionType(partition, VtPartition::PARTITION_TYPE_NTFS))
        throw FACADE_ERROR("The target partition not NTFS!", function);
    // Recorded only once the type check has passed, so a refused partition is never noted as the
    // scanned one.
    s->scanned_partition = partition;
    s->scanned_disk = disk;
    int status = DIR_PART_OK;
    {
        // The enclosing block limits the redirect to the engine call: it is undone before the
        // outcome is judged, and also if the call throws.
        const BackupBootRedirect backup(disk, partition);
        char* command = nullptr;
        status = ntfs_undelete_part(disk, partition, 0, &command);
    }
    // A copy of what the scan itself reported, taken before the branches below write to the
    // session's record.
    velto_incident_t incident;
    velto_incident_copy(&incident, s->velto_incident);
    if (status != DIR_PART_OK) {
        // A volume that cannot be opened is reported, not shown as a clean empty scan.
        set_velto_incident(s->velto_incident, -1,
                           "The NTFS file system of the partition cannot be opened!",
                           FACADE_FILE, function, __LINE__);
    } else if (s->result == nullptr || s->result_type != VELTO_RESULT_NTFS_UNDELETE) {
        // The engine's own error, where there is one, says more than this general one and is kept.
        if (incident.error_code == 0)
            set_velto_incident(s->velto_incident, -1, "The NTFS scan result was not stored!",
                               FACADE_FILE, function, __LINE__);
    } else {
        // A stored NTFS result counts as success even if the engine noted an error on the way:
        // with error_code -5 in the record and a result present, the task still ends without an
        // error.
        reset_velto_incident(s->velto_incident);
    }
    VtMarvolinSpyImpl::finishTask();
}

// The one step in which the background undeletes differ: a list of chosen numbers or a range. It
// returns nothing, so a failure has to be put into the incident record.
typedef std::function<void(const velto_ntfs_undelete_result_t*, velto_incident_t*)>
    NtfsUndelete;

// Shared by every form of the background undelete: the start of the task fields, the
// engine call over result, the end.
void runNtfsUndelete(const velto_ntfs_undelete_result_t* result, const NtfsUndelete& undelete) {
    velto_session_t* s = session();
    // Progress and completion are set back before the engine call, so that figures left by an
    // earlier task are not read as those of this one.
    velto_session_set_progress(s, 0.0);
    velto_session_set_completed(s, 0);
    // The engine writes straight into the session's error record, so a failed undelete still
    // reaches finishTask. Only an exception would skip it.
    undelete(result, s->velto_incident);
    VtMarvolinSpyImpl::finishTask();
}

// The background undelete over the session's scan result, checked first.
void ntfsUndeleteEngine(const char* function, const NtfsUndelete& undelete) {
    velto_session_t* s = session();
    // An error left by an earlier task must not fail this one.
    reset_velto_incident(s->velto_incident);
    // Unlike ntfsResult, a missing result is refused here too, since a task has no return value by
    // which to say that nothing was done.
    if (s->result == nullptr || s->result_type != VELTO_RESULT_NTFS_UNDELETE)
        throw facadeError(kindError(s->result_type), function, __LINE__);
    runNtfsUndelete(static_cast<const velto_ntfs_undelete_result_t*>(s->result), undelete);
}

// The engine's count of written files is dropped, as a task reports through the session. An empty
// list passes a count of 0.
void undeleteChosenPaths(const std::string& targetDir, const std::vector<uint32_t>& pathNos,
                         const velto_ntfs_undelete_result_t* result, velto_incident_t* incident) {
    undelete_scanned_ntfs_files(targetDir.c_str(), pathNos.data(),
                                static_cast<uint32_t>(pathNos.size()), incident, result);
}

} // namespace

std::shared_ptr<VtPath> VtMarvolinSpyImpl::translate(const velto_path_t& record) {
    // The field is read within its own size, so a name that fills it without a closing NUL does
    // not run into the next field.
    const std::string fullname = textOf(record.path_fullname, sizeof(record.path_fullname));
    if (fullname.empty())
        throw FACADE_ERROR("The path_fullname of velto_path[" + std::to_string(record.path_no) +
                               "] is empty!",
                           "translate");
    auto path = std::make_shared<VtPath>();
    path->setPathNo(record.path_no);
    path->setPathFullname(fullname);
    path->setPathAttrs(record.path_attrs);
    path->setPathSize(record.path_size);
    path->setLastModified(record.last_modified);
    path->setInode(record.inode);
    return path;
}

void VtMarvolinSpyImpl::translate(velto_path_t* records, uint32_t count, Paths& paths) {
    // Cleared first, then filled record by record. If the second of three records has an empty
    // name, the exception leaves paths holding the first alone.
    paths.clear();
    paths.reserve(count);
    for (uint32_t i = 0; i < count; i++)
        paths.push_back(translate(records[i]));
}

void VtMarvolinSpyImpl::startNtfsScanPartitionThread(uint32_t partitionNo) {
    startTask(TASK_NTFS_SCAN_PARTITION, "ntfsScanPartitionEngine", true,
              [partitionNo]() { ntfsScanPartitionEngine(partitionNo); });
}

void VtMarvolinSpyImpl::listNtfsScannedPaths(Paths& paths, uint32_t from, uint32_t num) {
    const char* const function = "listNtfsScannedPaths";
    // The reader is taken before the result pointer is fetched and lives until the function
    // returns, so it spans the whole use of that pointer.
    ResultReader reader = readResult(function, false);
    const velto_ntfs_undelete_result_t* result = ntfsResult(function);
    if (result != nullptr)
        listNtfsPaths(paths, from, num, result);
}

void listNtfsPaths(VtMarvolin::Paths& paths, uint32_t from, uint32_t num,
                   const void* ntfsResult) {
    // Declared here because records may point into it: it has to outlive both the engine call and
    // the translation.
    std::vector<velto_path_t> temporary;
    velto_path_t* records = listingRecords(num, temporary);
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t count =
        list_scanned_ntfs_files(records, from, num, &incident,
                                static_cast<const velto_ntfs_undelete_result_t*>(ntfsResult));
    // Raised before the translation, so a failed listing leaves the caller's paths untouched.
    raiseIncident(incident);
    // Only the count records the engine filled are translated, not the num asked for.
    VtMarvolinSpyImpl::translate(records, count, paths);
}

uint32_t VtMarvolinSpyImpl::readNtfsFileContents(const Numbers& pathNos, char* buffer,
                                                 uint32_t size, uint32_t& used) {
    const char* const function = "readNtfsFileContents";
    // Set before anything that can throw, so the caller never sees an old figure after a failure.
    used = 0;
    ResultReader reader = readResult(function, true);
    const velto_ntfs_undelete_result_t* result = ntfsResult(function);
    return result != nullptr ? previewNtfsFiles(pathNos, buffer, size, used, result) : 0;
}

uint32_t previewNtfsFiles(const VtMarvolin::Numbers& pathNos, char* buffer, uint32_t size,
                          uint32_t& used, const void* ntfsResult) {
    const velto_ntfs_undelete_result_t* result =
        static_cast<const velto_ntfs_undelete_result_t*>(ntfsResult);
    bool tooLarge = false;
    const uint32_t items = VtMarvolinSpyImpl::packContents(
        pathNos, buffer, size, used,
        [result, buffer, &tooLarge](uint32_t id, char* at, uint32_t room,
                                    velto_incident_t* incident) {
            // The item is written directly into its place in the caller's buffer, with room as its
            // limit. An item after the first keeps its -100, since it may still fit when asked for
            // first in another call.
            const uint32_t length =
                undelete_scanned_ntfs_file_to_buffer(id, at, room, incident, result);
            // A first item larger than the whole buffer could never be returned: it is
            // answered as unreadable, so the items after it still come.
            if (incident->error_code == -100 && at == buffer + 8) {
                incident->error_code = -1;
                // Read after the packing, and raised only for a single path number. With a size of
                // 1000 the message gives a limit of 992. The size >= 8 test there keeps the
                // unsigned subtraction from wrapping, as 5 - 8 would give 4294967293.
                tooLarge = true;
            }
            return length;
        });
    // A preview of that one file alone says why it cannot be given, and the limit.
    if (tooLarge && pathNos.size() == 1 && size >= 8)
        throw FACADE_ERROR("The file[" + std::to_string(pathNos[0]) +
                               "] is too large to preview: a preview holds at most " +
                               std::to_string(size - 8) + " bytes of a file!",
                           "readNtfsFileContents");
    return items;
}

uint32_t VtMarvolinSpyImpl::undeleteNtfsScannedPath(const std::string& targetDir,
                                                    uint32_t pathNo) {
    // The parameter itself serves as an array of one, which holds because the undelete is finished
    // before this returns.
    return undeleteNtfsScannedPaths(targetDir, &pathNo, 1);
}

uint32_t VtMarvolinSpyImpl::undeleteNtfsScannedPaths(const std::string& targetDir,
                                                     uint32_t* pathNos, uint32_t n) {
    const char* const function = "undeleteScannedPaths";
    // Taken before the result is looked up and held through the copy. An answer of 0 can also mean
    // that there was no result to copy from.
    std::unique_lock<std::mutex> engine = lockEngine(function);
    const velto_ntfs_undelete_result_t* result = ntfsResult(function);
    return result != nullptr ? undeleteNtfsPaths(targetDir, pathNos, n, result) : 0;
}

uint32_t undeleteNtfsPaths(const std::string& targetDir, uint32_t* pathNos, uint32_t n,
                           const void* ntfsResult) {
    // The undelete honours the stop request; one left over from an ended task must not
    // cut this one short.
    velto_session_clear_flags(session());
    // A local record: a failure here is thrown to the caller and the session's error record is not
    // used for it.
    velto_incident_t incident;
    reset_velto_incident(&incident);
    const uint32_t written = undelete_scanned_ntfs_files(
        targetDir.c_str(), pathNos, n, &incident,
        static_cast<const velto_ntfs_undelete_result_t*>(ntfsResult));
    // Asked before raiseIncident, so that a stopped copy is reported as stopped, with the copy's
    // own error passed along, instead of as a plain failure. Stopped after 4 of 10 files, it hands
    // on 4, 10 and that error.
    raiseIfStopped(written, n, incident.error_code != 0 ? textOf(incident.error_message, sizeof(incident.error_message)) : std::string(),
                   "scanned files", "undeleteScannedPaths");
    raiseIncident(incident);
    return written;
}

void VtMarvolinSpyImpl::startNtfsUndeletePathsThread(const std::string& targetDir,
                                                     uint32_t* pathNos, uint32_t n) {
    // The numbers are copied while the caller's array is still valid, as the task may run after
    // this call has returned.
    std::vector<uint32_t> numbers(pathNos, pathNos + n);
    const std::string target = targetDir;
    startTask(TASK_NTFS_UNDELETE_PATHS, "ntfsUndeletePathsEngine", false,
              [target, numbers = std::move(numbers)]() {
                  // The inner function may capture by reference, because it runs within this one,
                  // which owns target and numbers.
                  ntfsUndeleteEngine(
                      "ntfsUndeletePathsEngine",
                      [&](const velto_ntfs_undelete_result_t* result, velto_incident_t* incident) {
                          undeleteChosenPaths(target, numbers, result, incident);
                      });
              });
}

void undeleteNtfsPathsInTask(const std::string& targetDir, const std::vector<uint32_t>& pathNos,
                             const void* ntfsResult) {
    // Goes past the checks of ntfsUndeleteEngine: the caller answers for ntfsResult being an NTFS
    // undelete result, and the session's error record is not cleared here.
    runNtfsUndelete(static_cast<const velto_ntfs_undelete_result_t*>(ntfsResult),
                    [&](const velto_ntfs_undelete_result_t* result, velto_incident_t* incident) {
                        undeleteChosenPaths(targetDir, pathNos, result, incident);
                    });
}

void VtMarvolinSpyImpl::startNtfsUndeleteSpecifiedRangePathsThread(const std::string& targetDir,
                                                                   uint32_t from, uint32_t num) {
    const std::string target = targetDir;
    // The same task kind as the undelete of chosen paths; only the function name given in errors
    // tells the two apart.
    startTask(TASK_NTFS_UNDELETE_PATHS, "ntfsUndeleteSpecifiedRangePathsEngine", false,
              [target, from, num]() {
                  ntfsUndeleteEngine(
                      "ntfsUndeleteSpecifiedRangePathsEngine",
                      [&](const velto_ntfs_undelete_result_t* result, velto_incident_t* incident) {
                          // The range goes to the engine as it came, with no list of numbers built
                          // and no check of its bounds here.
                          undelete_scanned_ntfs_specified_range_files(target.c_str(), from, num,
                                                                      incident, result);
                      });
              });
}

} // namespace marvolin
} // namespace velto
