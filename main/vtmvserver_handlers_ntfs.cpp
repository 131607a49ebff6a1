// Handlers of the NTFS scan, its listing, previews and undelete.
#include "vtmvserver_handlers.h"


#include "vtmvserver_dispatch.h"

using velto::marvolin::VtMarvolin;
using velto::marvolin::VtMarvolinSpyImpl;
using velto::marvolin::VtRequest;


// Unlike the FAT group, which has a separate initialising request, the NTFS scan gets its
// partition number with the start itself. The later listing, preview and undelete requests carry
// only path numbers or ranges, so they depend on the scan that gVtMarvolin holds.
std::string doStartNtfsScanPartitionThread(const VtRequest& request) {
    return startingTask(VtMarvolinSpyImpl::TASK_NTFS_SCAN_PARTITION, [&]() {
        const uint32_t partitionNo = getUInt32ValueFromVtRequest(request, "partitionNo", true, 0);
        gVtMarvolin->startNtfsScanPartitionThread(partitionNo);
        return success(request, "");
    });
}

// The three locals are filled by reference and start as "nothing done, not completed". The count
// is sent as scannedPathNum, which tells it apart from the undelete poll of this group.
std::string doGetNtfsScanPartitionProgress(const VtRequest& request) {
    double progress = 0.0;
    uint32_t count = 0;
    bool completed = false;
    gVtMarvolin->getNtfsScanPartitionProgress(progress, count, completed);
    return success(request, makeProgressData(progress, count, completed, "scannedPathNum"));
}

std::string doJoinNtfsScanPartitionThread(const VtRequest& request) {
    gVtMarvolin->joinNtfsScanPartitionThread();
    return success(request, "");
}

std::string doListNtfsScannedPaths(const VtRequest& request) {
    // Here from is read with false as its third argument and 0 as the last, while the FAT and
    // carving listings pass true. Keep that difference if the list handlers are ever merged.
    const uint32_t from = getUInt32ValueFromVtRequest(request, "from", false, 0);
    const uint32_t num = getUInt32ValueFromVtRequest(request, "pathNum", true, 0);
    VtMarvolin::Paths paths;
    gVtMarvolin->listNtfsScannedPaths(paths, from, num);
    return success(request, gVtJsonSerializer->serialize(paths));
}

std::string doReadNtfsFileContents(const VtRequest& request) {
    const std::vector<uint32_t> pathNos =
        toUInt32List(request, "pathNos", getNumberListFromVtRequest(request, "pathNos"));
    // pathNos is captured by reference, so makeContentsData has to call the lambda before this
    // handler returns and must not store it.
    return success(request, makeContentsData([&](char* buffer, uint32_t size, uint32_t& used) {
        return gVtMarvolin->readNtfsFileContents(pathNos, buffer, size, used);
    }));
}

std::string doUndeleteNtfsScannedPath(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    const uint32_t pathNo = getUInt32ValueFromVtRequest(request, "pathNo", true, 0);
    const std::string target = checkTargetDirectory(targetDir, "doUndeleteNtfsScannedPath");
    // The single-path call gives no count, so the reply is empty of data; the list variant below
    // reports how many paths were written.
    gVtMarvolin->undeleteNtfsScannedPath(target, pathNo);
    return success(request, "");
}

std::string doUndeleteNtfsScannedPaths(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    const std::string target = checkTargetDirectory(targetDir, "doUndeleteNtfsScannedPaths");
    const std::vector<std::string> pieces = getNumberListFromVtRequest(request, "pathNos");
    // The limit is tested on the raw pieces, before they are converted, so an overlong list is
    // dealt with before the number vector is built. Each piece counts, including repeated numbers.
    checkPathNumLimit(pieces.size(), "doUndeleteNtfsScannedPaths");
    std::vector<uint32_t> pathNos = toUInt32List(request, "pathNos", pieces);
    // The engine takes a pointer and a length here instead of a vector. If an empty list gets this
    // far, the length is 0 and data() may be null.
    const uint32_t written = gVtMarvolin->undeleteNtfsScannedPaths(
        target, pathNos.data(), static_cast<uint32_t>(pathNos.size()));
    return success(request,
                   gVtJsonSerializer->serialize("undeletedPathNum", std::to_string(written)));
}

std::string doStartNtfsUndeletePathsThread(const VtRequest& request) {
    return startingTask(VtMarvolinSpyImpl::TASK_NTFS_UNDELETE_PATHS, [&]() {
        const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
        const std::string target =
            checkTargetDirectory(targetDir, "doStartNtfsUndeletePathsThread");
        const std::vector<std::string> pieces = getNumberListFromVtRequest(request, "pathNos");
        checkPathNumLimit(pieces.size(), "doStartNtfsUndeletePathsThread");
        std::vector<uint32_t> pathNos = toUInt32List(request, "pathNos", pieces);
        // The pointer refers to the callback's local vector, which is gone once the callback
        // returns. The start call must have taken the numbers over by then, because the thread may
        // still be running.
        gVtMarvolin->startNtfsUndeletePathsThread(target, pathNos.data(),
                                                  static_cast<uint32_t>(pathNos.size()));
        return success(request, "");
    });
}

std::string dostartNtfsUndeleteSpecifiedRangePathsThread(const VtRequest& request) {
    // Uses the same task identifier as the start with a path list, so both kinds of undelete count
    // as one task and share one progress request and one join request.
    return startingTask(VtMarvolinSpyImpl::TASK_NTFS_UNDELETE_PATHS, [&]() {
        const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
        const std::string target =
            checkTargetDirectory(targetDir, "dostartNtfsUndeleteSpecifiedRangePathsThread");
        // A range needs just two numbers however many paths it covers: from 100 with pathNum 5000
        // sends no list, so there are no pieces to convert or to test against the path limit. The
        // lower-case "dostart" in the function name is repeated in the literal above; keep the two
        // alike.
        const uint32_t from = getUInt32ValueFromVtRequest(request, "from", true, 0);
        const uint32_t num = getUInt32ValueFromVtRequest(request, "pathNum", true, 0);
        gVtMarvolin->startNtfsUndeleteSpecifiedRangePathsThread(target, from, num);
        return success(request, "");
    });
}

std::string doGetNtfsUndeletePathsProgress(const VtRequest& request) {
    double progress = 0.0;
    uint32_t count = 0;
    bool completed = false;
    gVtMarvolin->getNtfsUndeletePathsProgress(progress, count, completed);
    return success(request, makeProgressData(progress, count, completed, "undeletedPathNum"));
}

std::string doJoinNtfsUndeletePathsThread(const VtRequest& request) {
    gVtMarvolin->joinNtfsUndeletePathsThread();
    return success(request, "");
}
