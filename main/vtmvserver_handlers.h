// Instruction handlers of the service entry, and the parameter reading and checks that
// every handler shares. A handler reads its parameters, makes the checks that belong to
// the request itself, calls one facade operation and returns the wrapped response.
#pragma once

#include <functional>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "VtMarvolinSpyImpl.h"
#include "VtRequest.h"

// The engine facade; set by main before the server starts.
extern velto::marvolin::VtMarvolinSpyImpl* gVtMarvolin;

// ---------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------

// The most path numbers one multi-path undelete request may name.
constexpr size_t MAX_PATH_NUMBERS = 1048576;
// The buffer each content preview allocates for itself.
constexpr uint32_t PREVIEW_BUFFER_SIZE = 20971520;

// An integer parameter: a decimal integer from 0 to 4294967295 (unsigned) or from
// -2147483648 to 2147483647 (signed), as text or as a JSON number; anything else, or a
// value out of range, is refused with an error naming the instruction and the parameter.
uint32_t getUInt32ValueFromVtRequest(const velto::marvolin::VtRequest& request,
                                     const std::string& name, bool required,
                                     uint32_t defaultValue);
int32_t getInt32ValueFromVtRequest(const velto::marvolin::VtRequest& request,
                                   const std::string& name, bool required, int32_t defaultValue);

// A comma-separated list cut at every comma into its pieces, empty ones kept so that
// they are refused: "" is the empty list, "," two empty pieces.
std::vector<std::string> splitNumberList(const std::string& text);
// The required list parameter name cut into its pieces.
std::vector<std::string> getNumberListFromVtRequest(const velto::marvolin::VtRequest& request,
                                                    const std::string& name);
// The pieces of the list parameter name as numbers from 0 to high, each in the form of an
// integer parameter (parseDecimalInteger); an empty piece (nothing, or blanks only,
// between two commas or at either end) and any other piece are refused with an error
// naming the instruction, the parameter, the range and the piece.
std::vector<uint32_t> toUInt32List(const velto::marvolin::VtRequest& request,
                                   const std::string& name,
                                   const std::vector<std::string>& pieces,
                                   uint32_t high = UINT32_MAX);
std::set<uint32_t> toUInt32Set(const velto::marvolin::VtRequest& request,
                               const std::string& name, const std::vector<std::string>& pieces);
// "extensionNos" as row numbers of the searchable extensions: each from 0 to the last row,
// refused by the list's rules otherwise, before the engine is asked.
std::vector<uint32_t> getExtensionNumbersFromVtRequest(const velto::marvolin::VtRequest& request);

// The target directory as the file functions take it: the text of the request is UTF-8,
// and the ANSI file functions take code page 936 (GB18030, which holds every character),
// so it is converted here, where it enters the service, and the folder checked and written
// under is the one the client named. "The targetDir '<dir>' is not a folder!" for a file
// or anything else that is no directory, "The targetDir '<dir>' NOT exists!" for nothing
// there (code 1, the name as the client sent it).
std::string checkTargetDirectory(const std::string& targetDir, const std::string& handler);

// The handler body of a task start: a start refused before its task began (its
// parameters, its target, a running task) is what the task's progress query answers
// from then on, but while a task of its kinds is at work. The refusal is raised again.
std::string startingTask(velto::marvolin::VtMarvolinSpyImpl::TaskKind kind,
                         const std::function<std::string()>& start);
// "The pathNum '<n>' exceeds [1048576]!" (code 1) above MAX_PATH_NUMBERS pieces.
void checkPathNumLimit(size_t pieces, const std::string& handler);

// The success response of request carrying data ("" for none).
std::string success(const velto::marvolin::VtRequest& request, const std::string& data);

// The preview object: "contents" (Base64 of what read packed into a buffer of
// PREVIEW_BUFFER_SIZE bytes) and "files" (the count read returned). read is called as
// read(buffer, size, used) and returns the number of items it packed.
std::string makeContentsData(const std::function<uint32_t(char*, uint32_t, uint32_t&)>& read);

// The progress object: "completed" "0"/"1", the count under countKey, "progress" "%.6f".
std::string makeProgressData(double progress, uint32_t count, bool completed,
                             const std::string& countKey);

// ---------------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------------

std::string doListDisks(const velto::marvolin::VtRequest& request);
std::string doListPartitions(const velto::marvolin::VtRequest& request);
std::string doGetOperationsToPartition(const velto::marvolin::VtRequest& request);
std::string doTerminateCurrentTask(const velto::marvolin::VtRequest& request);
std::string doReset(const velto::marvolin::VtRequest& request);

// NTFS scan and undelete (vtmvserver_handlers_ntfs.cpp)
std::string doStartNtfsScanPartitionThread(const velto::marvolin::VtRequest& request);
std::string doGetNtfsScanPartitionProgress(const velto::marvolin::VtRequest& request);
std::string doJoinNtfsScanPartitionThread(const velto::marvolin::VtRequest& request);
std::string doListNtfsScannedPaths(const velto::marvolin::VtRequest& request);
std::string doReadNtfsFileContents(const velto::marvolin::VtRequest& request);
std::string doUndeleteNtfsScannedPath(const velto::marvolin::VtRequest& request);
std::string doUndeleteNtfsScannedPaths(const velto::marvolin::VtRequest& request);
std::string doStartNtfsUndeletePathsThread(const velto::marvolin::VtRequest& request);
std::string dostartNtfsUndeleteSpecifiedRangePathsThread(const velto::marvolin::VtRequest& request);
std::string doGetNtfsUndeletePathsProgress(const velto::marvolin::VtRequest& request);
std::string doJoinNtfsUndeletePathsThread(const velto::marvolin::VtRequest& request);

// FAT current directory (vtmvserver_handlers_fat.cpp)
std::string doInitFatUndeletion(const velto::marvolin::VtRequest& request);
std::string doChangeFatCurrentDirectory(const velto::marvolin::VtRequest& request);
std::string doGetInfosAboutFatCurrentDirectory(const velto::marvolin::VtRequest& request);
std::string doListPathsInFatCurrentDirectory(const velto::marvolin::VtRequest& request);
std::string doReadFileContentsInFatCurrentDirectory(const velto::marvolin::VtRequest& request);
std::string doUndeleteAllPathsInFatCurrentDirectory(const velto::marvolin::VtRequest& request);
std::string doUndeletePathsInFatCurrentDirectory(const velto::marvolin::VtRequest& request);

// FAT path walk and partition-wide undelete (vtmvserver_handlers_fat.cpp)
std::string doStartFatCollectPathsThread(const velto::marvolin::VtRequest& request);
std::string doGetFatCollectPathsProgress(const velto::marvolin::VtRequest& request);
std::string doJoinFatCollectPathsThread(const velto::marvolin::VtRequest& request);
std::string doListFatPaths(const velto::marvolin::VtRequest& request);
std::string doCloseFatCollectedPathDb(const velto::marvolin::VtRequest& request);
std::string doUndeletePathsInFatPartition(const velto::marvolin::VtRequest& request);
std::string doStartFatUndeletePathsThread(const velto::marvolin::VtRequest& request);
std::string doGetFatUndeletePathsProgress(const velto::marvolin::VtRequest& request);
std::string doJoinFatUndeletePathsThread(const velto::marvolin::VtRequest& request);

// Carving (vtmvserver_handlers_quarnelo.cpp)
std::string doListQuarneloSearchableExtensions(const velto::marvolin::VtRequest& request);
std::string doEnableQuarneloSearchingExtensions(const velto::marvolin::VtRequest& request);
std::string doStartQuarneloSearchDiskThread(const velto::marvolin::VtRequest& request);
std::string doStartQuarneloSearchPartitionThread(const velto::marvolin::VtRequest& request);
std::string doGetQuarneloSearchProgress(const velto::marvolin::VtRequest& request);
std::string doJoinQuarneloSearchThread(const velto::marvolin::VtRequest& request);
std::string doListQuarneloSearchedPaths(const velto::marvolin::VtRequest& request);
std::string doReadQuarneloFileContents(const velto::marvolin::VtRequest& request);
std::string doRecoveryQuarneloSearchedPath(const velto::marvolin::VtRequest& request);
std::string doRecoveryQuarneloChoosedPaths(const velto::marvolin::VtRequest& request);
std::string doRecoveryQuarneloSearchedPaths(const velto::marvolin::VtRequest& request);
std::string doStartQuarneloRecoveryPathsThread(const velto::marvolin::VtRequest& request);
std::string doGetQuarneloRecoveryPathsProgress(const velto::marvolin::VtRequest& request);
std::string doJoinQuarneloRecoveryPathsThread(const velto::marvolin::VtRequest& request);

// Combined search (vtmvserver_handlers_suit.cpp)
std::string doListSuitPartitions(const velto::marvolin::VtRequest& request);
