/*
 * Holds the number, description and byte size of one disk as plain values; a new record has zero
 * numbers and an empty description, and setters check nothing.
 */
#include "VtDisk.h"

namespace velto {
namespace marvolin {

VtDisk::VtDisk() : diskNo(0), diskBytes(0) {}

void VtDisk::setDiskNo(uint32_t value) { diskNo = value; }
void VtDisk::setDescription(const std::string& value) { description = value; }
void VtDisk::setDiskBytes(uint64_t value) { diskBytes = value; }

uint32_t VtDisk::getDiskNo() const { return diskNo; }
std::string VtDisk::getDescription() const { return description; }
uint64_t VtDisk::getDiskBytes() const { return diskBytes; }

} // namespace marvolin
} // namespace velto
