// Handlers of the FAT and exFAT browsing: the current directory, its previews and copies,
// the path walk with its database, and the partition-wide undelete.
#include "vtmvserver_handlers.h"

#include <memory>

#include "Base64.h"
#include "vtmvserver_dispatch.h"

using velto::common::Base64;
using velto::marvolin::VtMarvolin;
using velto::marvolin::VtRequest;

namespace {

std::string answer(const VtRequest& request, const std::string& data) {
    return makeResponse(request.getInstruction(), request.getRequestId(), "", data);
}

std::string count(const VtRequest& request, uint32_t n) {
    return answer(request, gVtJsonSerializer->serialize("realPathNum", std::to_string(n)));
}

std::string progress(const VtRequest& request, double p, uint32_t n, bool completed,
                     const char* key) {
    return answer(request, makeProgressData(p, n, completed, key));
}

VtMarvolin::FatRecords fatRecordsOf(const VtRequest& request) {
    VtMarvolin::FatRecords records;
    gVtJsonSerializer->deSerializeUndeletedFatRecords(
        getStringValueFromVtRequest(request, "fatRecords", true, ""), records);
    return records;
}

} // namespace

std::string doInitFatUndeletion(const VtRequest& request) {
    gVtMarvolin->initFatUndeletion(getUInt32ValueFromVtRequest(request, "partitionNo", true, 0));
    return answer(request, "");
}

std::string doChangeFatCurrentDirectory(const VtRequest& request) {
    const uint32_t inode = getUInt32ValueFromVtRequest(request, "inode", true, 0);
    const std::string directory = getStringValueFromVtRequest(request, "currentDirectory", true, "");
    gVtMarvolin->changeFatCurrentDirectory(inode, directory);
    return answer(request, "");
}

std::string doGetInfosAboutFatCurrentDirectory(const VtRequest& request) {
    uint32_t inode = 0, all = 0, deleted = 0;
    std::string directory;
    gVtMarvolin->getInfosAboutFatCurrentDirectory(inode, directory, all, deleted);
    return answer(request, gVtJsonSerializer->serializeToObject(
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
    return answer(request, gVtJsonSerializer->serialize(paths));
}

std::string doReadFileContentsInFatCurrentDirectory(const VtRequest& request) {
    const VtMarvolin::Inodes inodes = toUInt32List(
        splitNumberList(getStringValueFromVtRequest(request, "fileInodes", true, "")));
    std::unique_ptr<char[]> buffer(new char[PREVIEW_BUFFER_SIZE]);
    uint32_t used = 0;
    const uint32_t files = gVtMarvolin->readFileContentsInFatCurrentDirectory(
        inodes, buffer.get(), PREVIEW_BUFFER_SIZE, used);
    return answer(request, gVtJsonSerializer->serializeToObject(
                               {{"contents", Base64::encode(buffer.get(), used)},
                                {"files", std::to_string(files)}}));
}

std::string doUndeleteAllPathsInFatCurrentDirectory(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    checkTargetDirectory(targetDir, "doUndeleteAllPathsInFatCurrentDirectory");
    const int32_t filter = getInt32ValueFromVtRequest(request, "filter", true, 0);
    return count(request, gVtMarvolin->undeleteAllPathsInFatCurrentDirectory(targetDir, filter));
}

std::string doUndeletePathsInFatCurrentDirectory(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    checkTargetDirectory(targetDir, "doUndeletePathsInFatCurrentDirectory");
    const VtMarvolin::Inodes inodes = toUInt32List(
        splitNumberList(getStringValueFromVtRequest(request, "pathInodes", true, "")));
    return count(request, gVtMarvolin->undeletePathsInFatCurrentDirectory(targetDir, inodes));
}

std::string doStartFatCollectPathsThread(const VtRequest& request) {
    gVtMarvolin->startFatCollectPathsThread();
    return answer(request, "");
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
    return answer(request, "");
}

std::string doListFatPaths(const VtRequest& request) {
    const uint32_t from = getUInt32ValueFromVtRequest(request, "from", true, 0);
    const uint32_t num = getUInt32ValueFromVtRequest(request, "pathNum", true, 0);
    VtMarvolin::Paths paths;
    gVtMarvolin->listFatPaths(paths, from, num);
    return answer(request, gVtJsonSerializer->serialize(paths));
}

std::string doCloseFatCollectedPathDb(const VtRequest& request) {
    gVtMarvolin->closeFatCollectedPathDb();
    return answer(request, "");
}

std::string doUndeletePathsInFatPartition(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    checkTargetDirectory(targetDir, "doUndeletePathsInFatPartition");
    const int32_t filter = getInt32ValueFromVtRequest(request, "filter", true, 0);
    const VtMarvolin::FatRecords records = fatRecordsOf(request);
    return count(request, gVtMarvolin->undeletePathsInFatPartition(targetDir, filter, records));
}

std::string doStartFatUndeletePathsThread(const VtRequest& request) {
    const std::string targetDir = getStringValueFromVtRequest(request, "targetDir", true, "");
    checkTargetDirectory(targetDir, "doStartFatUndeletePathsThread");
    const int32_t filter = getInt32ValueFromVtRequest(request, "filter", true, 0);
    const VtMarvolin::FatRecords records = fatRecordsOf(request);
    gVtMarvolin->startFatUndeletePathsThread(targetDir, filter, records);
    return answer(request, "");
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
    return answer(request, "");
}
