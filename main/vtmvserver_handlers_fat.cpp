// Handlers of the FAT and exFAT browsing: the current directory, its previews and copies,
// the path walk with its database, and the partition-wide undelete.
#include "vtmvserver_handlers.h"


#include "vtmvserver_dispatch.h"

using velto::marvolin::VtMarvolin;
using velto::marvolin::VtMarvolinSpyImpl;
using velto::marvolin::VtRequest;

namespace {

// Puts the number that an undelete call returns into the reply field realPathNum. The value is
// handed over as decimal text, so n = 12 reaches the serializer as "12". The threaded undelete
// does not come through here; its count is read by polling.
std::string count(const VtRequest& request, uint32_t n) {
    return success(request, gVtJsonSerializer->serialize("realPathNum", std::to_string(n)));
}

// The two progress polls of this group differ in the key for the count n: collectedPathsNum for
// the path walk, undeletedPathNum for the undelete. The uneven spelling is part of the reply, so
// keep both keys as they are.
std::string progress(const VtRequest& request, double p, uint32_t n, bool completed,
                     const char* key) {
    return success(request, makeProgressData(p, n, completed, key));
}

// The records arrive as serialized text inside a single string field and are unpacked into the
// list here. The direct and the threaded partition undelete both use this helper, so they read the
// field in the same way.
VtMarvolin::FatRecords fatRecordsOf(const VtRequest& request) {
    VtMarvolin::FatRecords records;
    gVtJsonSerializer->deSerializeUndeletedFatRecords(
        getStringValueFromVtRequest(request, "fatRecords", true, ""), records);
    return records;
}

} // namespace

// The one request of this group that carries a partition number. The other FAT requests name no
// partition and work on what gVtMarvolin keeps between calls, so this one has to come before them.
std::string doInitFatUndeletion(const VtRequest& request) {
    gVtMarvolin->initFatUndeletion(getUInt32ValueFromVtRequest(request, "partitionNo", true, 0));
    return success(request, "");
}

std::string doChangeFatCurrentDirectory(const VtRequest& request) {
    const uint32_t inode = getUInt32ValueFromVtRequest(request, "inode", true, 0);
    const std::string directory = getStringValueFromVtRequest(request, "currentDirectory", true, "");
    gVtMarvolin->changeFatCurrentDirectory(inode, directory);
    return success(request, "");
}

// The engine fills four reference parameters in the order inode, directory, all, deleted, which is
// not the order of the reply fields, so match them by name when editing. The numbers are turned
// into text because the object is built from pairs of strings.
std::string doGetInfosAboutFatCurrentDirectory(const VtRequest& request) {
    uint32_t inode = 0, all = 0, deleted = 0;
    std::string directory;
    gVtMarvolin->getInfosAboutFatCurrentDirectory(inode, directory, all, deleted);
    return success(request, gVtJsonSerializer->serializeToObject(
                               {{"allPathNum", std::to_string(all)},
                                {"currentDirectory", directory},
                                {"currentInode", std::to_string(inode)},
                                {"deletedPathNum", std::to_string(deleted)}}));
}

std::string doListPathsInFatCurrentDirectory(const VtRequest& request) {
    const int32_t filter = getInt32ValueFromVtRequest(request, "filter", true, 0);
    const uint32_t from = getUInt32ValueFromVtRequest(request, "from", true, 0);
    const uint32_t num = getUInt32ValueFromVtRequest(request, "pathNum", true, 0);
    VtMarvolin::Paths paths;
    gVtMarvolin->listPathsInFatCurrentDirectory(paths, filter, from, num);
    return success(request, gVtJsonSerializer->serialize(paths));
}

std::string doReadFileContentsInFatCurrentDirectory(const VtRequest& request) {
    const VtMarvolin::Inodes inodes =
        toUInt32List(request, "fileInodes", getNumberListFromVtRequest(request, "fileInodes"));
    // The callback captures inodes by reference, so it may run only while this handler is active.
    // The buffer and its size come from makeContentsData; the engine reports through used how much
    // of it was filled.
    return success(request, makeContentsData([&](char* buffer, uint32_t size, uint32_t& used) {
        return gVtMarvolin->readFileContentsInFatCurrentDirectory(inodes, buffer, size, used);
    }));
}

std::string doUndeleteAllPathsInFatCurrentDirectory(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    // The directory returned by the check, not the raw field, goes on to the undelete, and the
    // check comes before the engine is called. The handler's name is a literal, so it must be
    // changed along with the function.
    const std::string target =
        checkTargetDirectory(targetDir, "doUndeleteAllPathsInFatCurrentDirectory");
    const int32_t filter = getInt32ValueFromVtRequest(request, "filter", true, 0);
    return count(request, gVtMarvolin->undeleteAllPathsInFatCurrentDirectory(target, filter));
}

std::string doUndeletePathsInFatCurrentDirectory(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    const std::string target =
        checkTargetDirectory(targetDir, "doUndeletePathsInFatCurrentDirectory");
    const VtMarvolin::Inodes inodes =
        toUInt32List(request, "pathInodes", getNumberListFromVtRequest(request, "pathInodes"));
    return count(request, gVtMarvolin->undeletePathsInFatCurrentDirectory(target, inodes));
}

std::string doStartFatCollectPathsThread(const VtRequest& request) {
    // Reading the result of the walk takes several requests: this one starts it, the progress
    // request is polled, and the join request replies once the engine's join has returned. The
    // start call sits in the callback, so it runs under startingTask and its task identifier.
    return startingTask(VtMarvolinSpyImpl::TASK_FAT_COLLECT_PATHS, [&]() {
        gVtMarvolin->startFatCollectPathsThread();
        return success(request, "");
    });
}

std::string doGetFatCollectPathsProgress(const VtRequest& request) {
    double p = 0;
    uint32_t n = 0;
    bool completed = false;
    gVtMarvolin->getFatCollectPathsProgress(p, n, completed);
    return progress(request, p, n, completed, "collectedPathsNum");
}

std::string doJoinFatCollectPathsThread(const VtRequest& request) {
    gVtMarvolin->joinFatCollectPathsThread();
    return success(request, "");
}

std::string doListFatPaths(const VtRequest& request) {
    const uint32_t from = getUInt32ValueFromVtRequest(request, "from", true, 0);
    const uint32_t num = getUInt32ValueFromVtRequest(request, "pathNum", true, 0);
    VtMarvolin::Paths paths;
    gVtMarvolin->listFatPaths(paths, from, num);
    return success(request, gVtJsonSerializer->serialize(paths));
}

std::string doCloseFatCollectedPathDb(const VtRequest& request) {
    gVtMarvolin->closeFatCollectedPathDb();
    return success(request, "");
}

std::string doUndeletePathsInFatPartition(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    const std::string target = checkTargetDirectory(targetDir, "doUndeletePathsInFatPartition");
    const int32_t filter = getInt32ValueFromVtRequest(request, "filter", true, 0);
    const VtMarvolin::FatRecords records = fatRecordsOf(request);
    return count(request, gVtMarvolin->undeletePathsInFatPartition(target, filter, records));
}

std::string doStartFatUndeletePathsThread(const VtRequest& request) {
    // Fields are read and the target is checked inside the callback, so that work is also part of
    // the guarded start.
    return startingTask(VtMarvolinSpyImpl::TASK_FAT_UNDELETE_PATHS, [&]() {
        const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
        const std::string target =
            checkTargetDirectory(targetDir, "doStartFatUndeletePathsThread");
        const int32_t filter = getInt32ValueFromVtRequest(request, "filter", true, 0);
        const VtMarvolin::FatRecords records = fatRecordsOf(request);
        // target and records live only until the callback returns, so this call must take over
        // what its thread needs before it returns. The reply therefore holds no count, unlike that
        // of the direct undelete.
        gVtMarvolin->startFatUndeletePathsThread(target, filter, records);
        return success(request, "");
    });
}

std::string doGetFatUndeletePathsProgress(const VtRequest& request) {
    double p = 0;
    uint32_t n = 0;
    bool completed = false;
    gVtMarvolin->getFatUndeletePathsProgress(p, n, completed);
    return progress(request, p, n, completed, "undeletedPathNum");
}

std::string doJoinFatUndeletePathsThread(const VtRequest& request) {
    gVtMarvolin->joinFatUndeletePathsThread();
    return success(request, "");
}
