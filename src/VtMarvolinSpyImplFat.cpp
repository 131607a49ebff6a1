// The engine facade, FAT and exFAT current directory, previews, undelete and the partition-wide undelete.
#include "VtMarvolinSpyImpl.h"
#include "VtMarvolinSpyImplInternal.h"

using velto::common::CommonException;

namespace velto {
namespace marvolin {

void VtMarvolinSpyImpl::initFatUndeletion(uint32_t) {
    NOT_YET_IMPLEMENTED("initFatUndeletion");
}

void VtMarvolinSpyImpl::changeFatCurrentDirectory(uint32_t, const std::string&) {
    NOT_YET_IMPLEMENTED("changeFatCurrentDirectory");
}

void VtMarvolinSpyImpl::getInfosAboutFatCurrentDirectory(uint32_t&, std::string&, uint32_t&, uint32_t&) {
    NOT_YET_IMPLEMENTED("getInfosAboutFatCurrentDirectory");
}

void VtMarvolinSpyImpl::listPathsInFatCurrentDirectory(Paths&, int, uint32_t, uint32_t) {
    NOT_YET_IMPLEMENTED("listPathsInFatCurrentDirectory");
}

uint32_t VtMarvolinSpyImpl::readFileContentsInFatCurrentDirectory(const Inodes&, char*, uint32_t, uint32_t&) {
    NOT_YET_IMPLEMENTED("readFileContentsInFatCurrentDirectory");
}

uint32_t VtMarvolinSpyImpl::undeleteAllPathsInFatCurrentDirectory(const std::string&, int) {
    NOT_YET_IMPLEMENTED("undeleteAllPathsInFatCurrentDirectory");
}

uint32_t VtMarvolinSpyImpl::undeletePathsInFatCurrentDirectory(const std::string&, const Inodes&) {
    NOT_YET_IMPLEMENTED("undeletePathsInFatCurrentDirectory");
}

uint32_t VtMarvolinSpyImpl::undeletePathsInFatPartition(const std::string&, int, const FatRecords&) {
    NOT_YET_IMPLEMENTED("undeletePathsInFatPartition");
}

void VtMarvolinSpyImpl::startFatUndeletePathsThread(const std::string&, int, const FatRecords&) {
    NOT_YET_IMPLEMENTED("startFatUndeletePathsThread");
}

} // namespace marvolin
} // namespace velto
