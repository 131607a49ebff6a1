// The engine facade, NTFS deleted-file scan, listing, previews and undelete.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

using velto::common::CommonException;

namespace velto {
namespace marvolin {

void VtMarvolinSpyImpl::startNtfsScanPartitionThread(uint32_t) {
    NOT_YET_IMPLEMENTED("startNtfsScanPartitionThread");
}

void VtMarvolinSpyImpl::listNtfsScannedPaths(Paths&, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("listNtfsScannedPaths");
}

uint32_t VtMarvolinSpyImpl::readNtfsFileContents(const Numbers&, char*, uint32_t, uint32_t&) {
    NOT_YET_IMPLEMENTED("readNtfsFileContents");
}

uint32_t VtMarvolinSpyImpl::undeleteNtfsScannedPath(const std::string&, uint32_t) {
    NOT_YET_IMPLEMENTED("undeleteNtfsScannedPath");
}

uint32_t VtMarvolinSpyImpl::undeleteNtfsScannedPaths(const std::string&, uint32_t*, uint32_t) {
    NOT_YET_IMPLEMENTED("undeleteNtfsScannedPaths");
}

void VtMarvolinSpyImpl::startNtfsUndeleteSpecifiedRangePathsThread(const std::string&, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("startNtfsUndeleteSpecifiedRangePathsThread");
}

void VtMarvolinSpyImpl::startNtfsUndeletePathsThread(const std::string&, uint32_t*, uint32_t) {
    NOT_YET_IMPLEMENTED("startNtfsUndeletePathsThread");
}

} // namespace marvolin
} // namespace velto
