/*
 * Carries the data of one file format between its producers and the JSON code. Setters store what
 * they are given without checks, and the text getters return copies, so a caller can keep the
 * result after the record has changed or gone.
 */
#include "VtExtension.h"

namespace velto {
namespace marvolin {

// Producers set every field; zero values keep a fresh record well defined.
VtExtension::VtExtension() : extensionNo(0), enableSearch(false), searchedNum(0) {}

void VtExtension::setExtensionNo(uint32_t value) { extensionNo = value; }
void VtExtension::setExtension(const std::string& value) { extension = value; }
void VtExtension::setDescription(const std::string& value) { description = value; }
void VtExtension::setEnableSearch(bool value) { enableSearch = value; }
void VtExtension::setSearchedNum(uint32_t value) { searchedNum = value; }

uint32_t VtExtension::getExtensionNo() const { return extensionNo; }
std::string VtExtension::getExtension() const { return extension; }
std::string VtExtension::getDescription() const { return description; }
bool VtExtension::isEnableSearch() const { return enableSearch; }
uint32_t VtExtension::getSearchedNum() const { return searchedNum; }

} // namespace marvolin
} // namespace velto
