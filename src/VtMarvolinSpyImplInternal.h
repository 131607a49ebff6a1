// What the files of the engine facade share beyond the class itself: the error helper,
// the session pointers and small text helpers. Only VtMarvolinSpyImpl*.cpp include it.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CommonException.h"
#include "VtMarvolin.h"
#include "core/velto_session.h"

namespace velto {
namespace marvolin {

// Every facade error names this file, whichever of the facade's files raised it.
inline constexpr const char* FACADE_FILE = "src/VtMarvolinSpyImpl";

velto::common::CommonException facadeError(const std::string& message,
                                           const std::string& function, uint32_t line);

#define FACADE_ERROR(message, function) facadeError((message), (function), __LINE__)
#define NOT_YET_IMPLEMENTED(function) throw FACADE_ERROR("Not yet implemented!", (function))

// The combined-search session: a zeroed record without an error record.
extern velto_session_t* global_vaz_suit_session;

// The process-wide engine session.
velto_session_t* session();

// A fixed-size text field of an engine record up to its first NUL.
std::string textOf(const char* field, size_t room);

// The engine's error in incident raised as the facade's exception; nothing without one.
void raiseIncident(const velto_incident_t& incident);

// A foreground copy cut short by a stop (a terminate, or the stop of the service) is
// refused saying so: written of asked files (asked 0: not known) and failure, the copy's
// own error about the files it could not write whole ("" for none). Nothing for a task's
// copy, whose progress tells its stop, nor for a copy that wrote all it was asked.
void raiseIfStopped(uint64_t written, uint64_t asked, const std::string& failure,
                    const std::string& files, const char* function);

// A listing window of num path records: the shared buffer or, above its size, temporary.
// Windows that would reach 2^31 bytes are refused.
velto_path_t* listingRecords(uint32_t num, std::vector<velto_path_t>& temporary);

// While it lives, a partition recognised from its backup boot sector is read through the
// backup in place of the primary.
class BackupBootRedirect {
public:
    BackupBootRedirect(disk_t* disk, const partition_t* partition);
    ~BackupBootRedirect();
    BackupBootRedirect(const BackupBootRedirect&) = delete;
    BackupBootRedirect& operator=(const BackupBootRedirect&) = delete;

private:
    disk_t* disk_;
    uint64_t origin_;
    bool redirect_;
};

// Bodies shared by the plain operations and those of the combined search, which run them
// over a result that one of its parts holds. The callers hold the engine lock.

// The listing and the content preview of the files of an NTFS scan result.
void listNtfsPaths(VtMarvolin::Paths& paths, uint32_t from, uint32_t num, const void* ntfsResult);
uint32_t previewNtfsFiles(const VtMarvolin::Numbers& pathNos, char* buffer, uint32_t size,
                          uint32_t& used, const void* ntfsResult);
// The listing and the content preview of the files of a carving result.
void listQuarneloPaths(VtMarvolin::Paths& paths, uint32_t from, uint32_t num,
                       const void* quarneloResult);
uint32_t previewQuarneloFiles(const VtMarvolin::Numbers& pathNos, char* buffer, uint32_t size,
                              uint32_t& used, const void* quarneloResult);
// The body of a background carving search of a whole disk: the session's task fields
// cleared, a failed look-up into the session's error record.
void searchDiskInTask(uint32_t diskNo, int searchScope);
// The choice of the carving formats to search, function naming the operation in errors.
void enableSearchingExtensions(const VtMarvolin::Numbers& extensionNos, const char* function);
// A background carving recovery over quarneloResult: the task's progress, stop request and
// completion, the recovery (its failure into the session's error record), the end.
void recoverQuarneloPathsInTask(const std::string& targetDir, uint32_t lotsNum, uint32_t from,
                                uint32_t num, const void* quarneloResult);
// The NTFS undelete of the chosen path numbers over ntfsResult: the count of files
// written, a failure raised (the counts in its message).
uint32_t undeleteNtfsPaths(const std::string& targetDir, uint32_t* pathNos, uint32_t n,
                           const void* ntfsResult);
// A background NTFS undelete of the chosen path numbers over ntfsResult, from the start of
// the task's fields to its end.
void undeleteNtfsPathsInTask(const std::string& targetDir, const std::vector<uint32_t>& pathNos,
                             const void* ntfsResult);
// The FAT partition-wide undelete over fatResult: the current directory saved, the batches,
// the directory restored, a failure of the batches raised after that.
uint32_t undeleteFatPathsOfResult(const std::string& targetDir, int filter,
                                  const VtMarvolin::FatRecords& records, void* fatResult);
// The body of a background FAT partition-wide undelete around undelete: its failure (or an
// empty one) into the session's error record, the progress record, completion.
void undeleteFatPathsInTask(const std::function<uint32_t()>& undelete);
// The content preview of files of the FAT current directory of fatResult, leaving the
// session's progress and count as they were.
uint32_t previewFatFiles(const VtMarvolin::Inodes& inodes, char* buffer, uint32_t size,
                         uint32_t& used, void* fatResult);

// The combined search's progress, count and completion as its task goes, from the
// counters of its phases (atomics: read without the engine lock).
void suitSearchFigures(double& progress, uint32_t& count, bool& completed);

} // namespace marvolin
} // namespace velto
