/*
 * Keeps the file counts and byte sums of one extension, filled either at once by the long
 * constructor or piece by piece through the setters. Nothing is computed or compared here, so
 * keeping the totals and the deleted figures consistent is up to the caller.
 */
#include "VtExtensionStat.h"

namespace velto {
namespace marvolin {

VtExtensionStat::VtExtensionStat()
    : totalFileNum(0), deletedFileNum(0), totalFileSize(0), deletedFileSize(0) {}

// The parameters have the names of the fields. In the initializer list the name outside the
// parentheses is the field and the one inside is the parameter.
VtExtensionStat::VtExtensionStat(const std::string& extName, uint32_t totalFileNum,
                                 uint32_t deletedFileNum, uint64_t totalFileSize,
                                 uint64_t deletedFileSize)
    : extName(extName), totalFileNum(totalFileNum), deletedFileNum(deletedFileNum),
      totalFileSize(totalFileSize), deletedFileSize(deletedFileSize) {}

void VtExtensionStat::setExtName(const std::string& value) { extName = value; }
void VtExtensionStat::setTotalFileNum(uint32_t value) { totalFileNum = value; }
void VtExtensionStat::setDeletedFileNum(uint32_t value) { deletedFileNum = value; }
void VtExtensionStat::setTotalFileSize(uint64_t value) { totalFileSize = value; }
void VtExtensionStat::setDeletedFileSize(uint64_t value) { deletedFileSize = value; }

std::string VtExtensionStat::getExtName() const { return extName; }
uint32_t VtExtensionStat::getTotalFileNum() const { return totalFileNum; }
uint32_t VtExtensionStat::getDeletedFileNum() const { return deletedFileNum; }
uint64_t VtExtensionStat::getTotalFileSize() const { return totalFileSize; }
uint64_t VtExtensionStat::getDeletedFileSize() const { return deletedFileSize; }

} // namespace marvolin
} // namespace velto
