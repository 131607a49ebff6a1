// Instruction handlers of the combined-search group: the listing of the lost partitions
// that a combined search examined.
#include "vtmvserver_handlers.h"

#include "vtmvserver_dispatch.h"

using velto::marvolin::VtMarvolin;
using velto::marvolin::VtRequest;

std::string doListSuitPartitions(const VtRequest& request) {
    const uint32_t diskNo = getUInt32ValueFromVtRequest(request, "diskNo", true, 0);
    VtMarvolin::Partitions partitions;
    gVtMarvolin->listSuitPartitions(diskNo, partitions);
    return success(request, gVtJsonSerializer->serialize(partitions));
}
