// The engine facade, carving: the format list, the search, listing, previews and recovery.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

using velto::common::CommonException;

namespace velto {
namespace marvolin {

void VtMarvolinSpyImpl::listQuarneloSearchableExtensions(Extensions&) {
    NOT_YET_IMPLEMENTED("listQuarneloSearchableExtensions");
}

void VtMarvolinSpyImpl::enableQuarneloSearchingExtensions(const Numbers&) {
    NOT_YET_IMPLEMENTED("enableQuarneloSearchingExtensions");
}

void VtMarvolinSpyImpl::startQuarneloSearchDiskThread(uint32_t, int) {
    NOT_YET_IMPLEMENTED("startQuarneloSearchDiskThread");
}

void VtMarvolinSpyImpl::startQuarneloSearchPartitionThread(uint32_t, int) {
    NOT_YET_IMPLEMENTED("startQuarneloSearchPartitionThread");
}

void VtMarvolinSpyImpl::getQuarneloSearchProgress(double&, uint32_t&, ExtensionCounts&, bool&) {
    NOT_YET_IMPLEMENTED("getQuarneloSearchProgress");
}

void VtMarvolinSpyImpl::listQuarneloSearchedPaths(Paths&, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("listQuarneloSearchedPaths");
}

uint32_t VtMarvolinSpyImpl::readQuarneloFileContents(const Numbers&, char*, uint32_t, uint32_t&) {
    NOT_YET_IMPLEMENTED("readQuarneloFileContents");
}

uint32_t VtMarvolinSpyImpl::recoveryQuarneloSearchedPath(const std::string&, uint32_t) {
    NOT_YET_IMPLEMENTED("recoveryQuarneloSearchedPath");
}

void VtMarvolinSpyImpl::recoveryQuarneloChoosedPaths(const std::string&, const std::set<uint32_t>&) {
    NOT_YET_IMPLEMENTED("recoveryQuarneloChoosedPaths");
}

uint32_t VtMarvolinSpyImpl::recoveryQuarneloSearchedPaths(const std::string&, uint32_t, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("recoveryQuarneloSearchedPaths");
}

void VtMarvolinSpyImpl::startQuarneloRecoveryPathsThread(const std::string&, uint32_t, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("startQuarneloRecoveryPathsThread");
}

} // namespace marvolin
} // namespace velto
