// The engine facade, FAT path walk into the path database, its listing and closing.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

using velto::common::CommonException;

namespace velto {
namespace marvolin {

void VtMarvolinSpyImpl::closeFatCollectedPathDb() {
    std::unique_lock<std::mutex> engine = lockEngine("closeFatCollectedPathDb");
    if (session()->result_type != VELTO_RESULT_FAT_UNDELETE)
        return;
    // A FAT result comes only from the FAT browsing, which is not built yet.
    NOT_YET_IMPLEMENTED("closeFatCollectedPathDb");
}

void VtMarvolinSpyImpl::startFatCollectPathsThread() {
    NOT_YET_IMPLEMENTED("startFatCollectPathsThread");
}

void VtMarvolinSpyImpl::listFatPaths(Paths&, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("listFatPaths");
}

void* VtMarvolinSpyImpl::getFatCollectedPathDb(uint32_t&) {
    NOT_YET_IMPLEMENTED("getFatCollectedPathDb");
}

} // namespace marvolin
} // namespace velto
