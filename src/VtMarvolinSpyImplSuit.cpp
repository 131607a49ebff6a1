// The engine facade, combined search: carving, then a scan of each lost partition.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

using velto::common::CommonException;

namespace velto {
namespace marvolin {

void VtMarvolinSpyImpl::listSuitPartitions(uint32_t diskNo, Partitions& partitions) {
    std::unique_lock<std::mutex> engine = lockEngine("listSuitPartitions");
    (void)diskNo;
    (void)partitions;
    velto_session_t* s = session();
    if (s->result == nullptr)
        return;
    if (s->result_type != VELTO_RESULT_SUIT)
        throw FACADE_ERROR("The global session result type[" + std::to_string(s->result_type) +
                               "] not of Suit searched files!",
                           "listSuitPartitions");
    // A combined-search result comes only from the combined search, which is not built yet.
    NOT_YET_IMPLEMENTED("listSuitPartitions");
}

void VtMarvolinSpyImpl::listSuitSearchableExtensions(Extensions&) {
    NOT_YET_IMPLEMENTED("listSuitSearchableExtensions");
}

void VtMarvolinSpyImpl::enableSuitSearchingExtensions(const Numbers&) {
    NOT_YET_IMPLEMENTED("enableSuitSearchingExtensions");
}

void VtMarvolinSpyImpl::startSuitSearchDiskThread(uint32_t, int) {
    NOT_YET_IMPLEMENTED("startSuitSearchDiskThread");
}

void VtMarvolinSpyImpl::startSuitSearchPartitionThread(uint32_t, int) {
    NOT_YET_IMPLEMENTED("startSuitSearchPartitionThread");
}

void VtMarvolinSpyImpl::listSuitNtfsScannedPaths(Paths&, uint32_t, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("listSuitNtfsScannedPaths");
}

void VtMarvolinSpyImpl::listSuitQuarneloSearchedPaths(Paths&, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("listSuitQuarneloSearchedPaths");
}

void VtMarvolinSpyImpl::startSuitQuarneloRecoveryPathsThread(const std::string&, uint32_t, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("startSuitQuarneloRecoveryPathsThread");
}

void VtMarvolinSpyImpl::getSuitSearchProgress(double&, uint32_t&, ExtensionCounts&, bool&) {
    NOT_YET_IMPLEMENTED("getSuitSearchProgress");
}

void VtMarvolinSpyImpl::startSuitNtfsUndeletePathsThread(const std::string&, uint32_t*, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("startSuitNtfsUndeletePathsThread");
}

void* VtMarvolinSpyImpl::getSuitNtfsScannedPathDb(uint32_t&, uint32_t) {
    NOT_YET_IMPLEMENTED("getSuitNtfsScannedPathDb");
}

uint32_t VtMarvolinSpyImpl::readSuitQuarneloFileContents(const Numbers&, char*, uint32_t, uint32_t&) {
    NOT_YET_IMPLEMENTED("readSuitQuarneloFileContents");
}

uint32_t VtMarvolinSpyImpl::readSuitNtfsFileContents(const Numbers&, char*, uint32_t, uint32_t&, uint32_t) {
    NOT_YET_IMPLEMENTED("readSuitNtfsFileContents");
}

void* VtMarvolinSpyImpl::getSuitFatCollectedPathDb(uint32_t&, uint32_t) {
    NOT_YET_IMPLEMENTED("getSuitFatCollectedPathDb");
}

void VtMarvolinSpyImpl::listSuitFatPaths(Paths&, uint32_t, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("listSuitFatPaths");
}

void VtMarvolinSpyImpl::closeSuitFatCollectedPathDb(uint32_t) {
    NOT_YET_IMPLEMENTED("closeSuitFatCollectedPathDb");
}

void VtMarvolinSpyImpl::changeSuitFatCurrentDirectory(uint32_t, const std::string&, uint32_t) {
    NOT_YET_IMPLEMENTED("changeSuitFatCurrentDirectory");
}

uint32_t VtMarvolinSpyImpl::readFileContentsInSuitFatCurrentDirectory(const Inodes&, char*, uint32_t, uint32_t&, uint32_t) {
    NOT_YET_IMPLEMENTED("readFileContentsInSuitFatCurrentDirectory");
}

void VtMarvolinSpyImpl::startSuitFatUndeletePathsThread(const std::string&, int, const FatRecords&, uint32_t) {
    NOT_YET_IMPLEMENTED("startSuitFatUndeletePathsThread");
}

} // namespace marvolin
} // namespace velto
