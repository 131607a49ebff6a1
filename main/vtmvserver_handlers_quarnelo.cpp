// Instruction handlers of the carving group: the format list and choice, the search of a
// disk or partition, its progress, the listing and preview of found files and their
// recovery into a target directory.
#include "vtmvserver_handlers.h"


#include "vtmvserver_dispatch.h"

using velto::marvolin::VtMarvolin;
using velto::marvolin::VtMarvolinSpyImpl;
using velto::marvolin::VtRequest;

namespace {


// Shortens the reading of a string field with the flag true and an empty default. The recovery
// handlers use it for targetDir, whose value then goes through checkTargetDirectory.
std::string required(const VtRequest& request, const std::string& name) {
    return getStringValueFromVtRequest(request, name, true, "");
}

} // namespace

std::string doListQuarneloSearchableExtensions(const VtRequest& request) {
    VtMarvolin::Extensions extensions;
    gVtMarvolin->listQuarneloSearchableExtensions(extensions);
    return success(request, gVtJsonSerializer->serialize(extensions));
}

// The chosen formats are stored in gVtMarvolin by a request of their own. The start requests carry
// a disk or partition number and a scope but no formats, so a client makes its choice before it
// starts a search.
std::string doEnableQuarneloSearchingExtensions(const VtRequest& request) {
    const std::vector<uint32_t> numbers = getExtensionNumbersFromVtRequest(request);
    gVtMarvolin->enableQuarneloSearchingExtensions(numbers);
    return success(request, "");
}

std::string doStartQuarneloSearchDiskThread(const VtRequest& request) {
    // The disk search and the partition search below start under the same task identifier. They
    // are therefore one task to startingTask, and a single progress request and a single join
    // request serve both.
    return startingTask(VtMarvolinSpyImpl::TASK_QUARNELO_SEARCH, [&]() {
        const uint32_t diskNo = getUInt32ValueFromVtRequest(request, "diskNo", true, 0);
        // The scope is read as a signed number, unlike the disk number, and is passed on
        // unchanged. Both start handlers treat it alike.
        const int32_t searchScope = getInt32ValueFromVtRequest(request, "searchScope", true, 0);
        gVtMarvolin->startQuarneloSearchDiskThread(diskNo, searchScope);
        return success(request, "");
    });
}

std::string doStartQuarneloSearchPartitionThread(const VtRequest& request) {
    return startingTask(VtMarvolinSpyImpl::TASK_QUARNELO_SEARCH, [&]() {
        const uint32_t partitionNo = getUInt32ValueFromVtRequest(request, "partitionNo", true, 0);
        const int32_t searchScope = getInt32ValueFromVtRequest(request, "searchScope", true, 0);
        gVtMarvolin->startQuarneloSearchPartitionThread(partitionNo, searchScope);
        return success(request, "");
    });
}

std::string doGetQuarneloSearchProgress(const VtRequest& request) {
    double progress = 0.0;
    uint32_t count = 0;
    bool completed = false;
    VtMarvolin::ExtensionCounts perExtension;
    gVtMarvolin->getQuarneloSearchProgress(progress, count, perExtension, completed);
    return success(request, makeProgressData(progress, count, completed, "searchedPathNum"));
}

// Closes the cycle of start, poll and join. The reply is built after the engine's join has
// returned, so a client that receives it knows that the call is over.
std::string doJoinQuarneloSearchThread(const VtRequest& request) {
    gVtMarvolin->joinQuarneloSearchThread();
    return success(request, "");
}

// from and pathNum let a client fetch a long result list in several requests rather than in one
// large reply.
std::string doListQuarneloSearchedPaths(const VtRequest& request) {
    const uint32_t from = getUInt32ValueFromVtRequest(request, "from", true, 0);
    const uint32_t pathNum = getUInt32ValueFromVtRequest(request, "pathNum", true, 0);
    VtMarvolin::Paths paths;
    gVtMarvolin->listQuarneloSearchedPaths(paths, from, pathNum);
    return success(request, gVtJsonSerializer->serialize(paths));
}

std::string doReadQuarneloFileContents(const VtRequest& request) {
    const std::vector<uint32_t> pathNos =
        toUInt32List(request, "pathNos", getNumberListFromVtRequest(request, "pathNos"));
    // The lambda is the link between the generic buffer handling and this engine call:
    // makeContentsData provides buffer and size, and the engine sets used. pathNos is held by
    // reference and lives only as long as this handler.
    return success(request, makeContentsData([&](char* buffer, uint32_t size, uint32_t& used) {
        return gVtMarvolin->readQuarneloFileContents(pathNos, buffer, size, used);
    }));
}

std::string doRecoveryQuarneloSearchedPath(const VtRequest& request) {
    const std::string targetDir = required(request, "targetDir");
    const uint32_t pathNo = getUInt32ValueFromVtRequest(request, "pathNo", true, 0);
    const std::string target = checkTargetDirectory(targetDir, "doRecoveryQuarneloSearchedPath");
    gVtMarvolin->recoveryQuarneloSearchedPath(target, pathNo);
    return success(request, "");
}

std::string doRecoveryQuarneloChoosedPaths(const VtRequest& request) {
    const std::string targetDir = required(request, "targetDir");
    const std::vector<std::string> pieces = getNumberListFromVtRequest(request, "pathNos");
    const std::string target = checkTargetDirectory(targetDir, "doRecoveryQuarneloChoosedPaths");
    // A set drops repeated numbers and sorts the rest, so the pieces 7, 3, 7 become 3, 7 and path
    // 7 is requested once. The order in which the client listed the paths is lost, and the reply
    // carries no count.
    const std::set<uint32_t> pathNos = toUInt32Set(request, "pathNos", pieces);
    gVtMarvolin->recoveryQuarneloChoosedPaths(target, pathNos);
    return success(request, "");
}

std::string doRecoveryQuarneloSearchedPaths(const VtRequest& request) {
    const std::string targetDir = required(request, "targetDir");
    const uint32_t lotsNum = getUInt32ValueFromVtRequest(request, "lotsNum", true, 0);
    const uint32_t from = getUInt32ValueFromVtRequest(request, "from", true, 0);
    const uint32_t pathNum = getUInt32ValueFromVtRequest(request, "pathNum", true, 0);
    const std::string target = checkTargetDirectory(targetDir, "doRecoveryQuarneloSearchedPaths");
    // The number returned by the engine goes into the reply, not the requested pathNum, so a
    // client can compare the two. All numeric fields are read before the target directory is
    // checked.
    const uint32_t count =
        gVtMarvolin->recoveryQuarneloSearchedPaths(target, lotsNum, from, pathNum);
    return success(request, gVtJsonSerializer->serialize("realPathNum", std::to_string(count)));
}

std::string doStartQuarneloRecoveryPathsThread(const VtRequest& request) {
    // The same four inputs as in the direct recovery above, but run as a task. The count is not in
    // this reply; it comes from the progress request, under recoveredPathNum instead of
    // realPathNum.
    return startingTask(VtMarvolinSpyImpl::TASK_QUARNELO_RECOVERY_PATHS, [&]() {
        const std::string targetDir = required(request, "targetDir");
        const uint32_t lotsNum = getUInt32ValueFromVtRequest(request, "lotsNum", true, 0);
        const uint32_t from = getUInt32ValueFromVtRequest(request, "from", true, 0);
        const uint32_t pathNum = getUInt32ValueFromVtRequest(request, "pathNum", true, 0);
        const std::string target =
            checkTargetDirectory(targetDir, "doStartQuarneloRecoveryPathsThread");
        // target is a local of the callback, so the engine must have taken the text over before
        // this call returns, since the thread can outlive it.
        gVtMarvolin->startQuarneloRecoveryPathsThread(target, lotsNum, from, pathNum);
        return success(request, "");
    });
}

std::string doGetQuarneloRecoveryPathsProgress(const VtRequest& request) {
    double progress = 0.0;
    uint32_t count = 0;
    bool completed = false;
    gVtMarvolin->getQuarneloRecoveryPathsProgress(progress, count, completed);
    return success(request, makeProgressData(progress, count, completed, "recoveredPathNum"));
}

std::string doJoinQuarneloRecoveryPathsThread(const VtRequest& request) {
    gVtMarvolin->joinQuarneloRecoveryPathsThread();
    return success(request, "");
}
