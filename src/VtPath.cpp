/*
 * Stores the attributes of a path and records, one bit per attribute, which of them were given and
 * which are known to be null. A setter writes its field and raises the matching valid bit, so a
 * given 0 differs from a field still at its initial 0. The two name setters also pass their result
 * on: a full name yields the local name, and a local name yields the extension.
 */
#include "VtPath.h"

#include "StringFacility.h"

namespace velto {
namespace marvolin {

namespace {

// The lower-cased text after the last '.', or empty when the name has no dot.
std::string extractExtName(const std::string& name) {
    // Only the last dot counts: "a.tar.GZ" gives "gz" and ".profile" gives "profile". With a
    // trailing dot, as in "a.", dot + 1 equals the length, which substr accepts, and the result is
    // empty.
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    std::string ext = name.substr(dot + 1);
    common::StringFacility::toLower(ext);
    return ext;
}

} // namespace

// Each flag is its own bit, from 0x1 to 0x1000, so flags can be joined with | and tested in one
// call.
const uint64_t VtPath::ATTRFLAG_PATH_NO = 0x1;
const uint64_t VtPath::ATTRFLAG_PARENT_NO = 0x2;
const uint64_t VtPath::ATTRFLAG_PATH_ATTRS = 0x4;
const uint64_t VtPath::ATTRFLAG_LOCAL_NAME = 0x8;
const uint64_t VtPath::ATTRFLAG_EXT_NAME = 0x10;
const uint64_t VtPath::ATTRFLAG_PATH_FULLNAME = 0x20;
const uint64_t VtPath::ATTRFLAG_PATH_SIZE = 0x40;
const uint64_t VtPath::ATTRFLAG_LAST_MODIFIED = 0x80;
const uint64_t VtPath::ATTRFLAG_INODE = 0x100;
const uint64_t VtPath::ATTRFLAG_SUBPATH_NUM = 0x200;
const uint64_t VtPath::ATTRFLAG_SUBDIRECTORY_NUM = 0x400;
const uint64_t VtPath::ATTRFLAG_DELETED_SUBPATH_NUM = 0x800;
const uint64_t VtPath::ATTRFLAG_TEMPORARY_MARK = 0x1000;

const int32_t VtPath::PATH_ATTR_NONE = 0;
// Separate bits that can be combined: a deleted directory is 0x10 | 0x80000 = 0x80010.
const int32_t VtPath::PATH_ATTR_DIRECTORY = 0x10;
const int32_t VtPath::PATH_ATTR_FILE = 0x80;
const int32_t VtPath::PATH_ATTR_DELETED = 0x80000;

VtPath::VtPath()
    : pathNo(0), parentNo(0), pathAttrs(0), pathSize(0), lastModified(0), inode(0),
      subPathNum(0), subDirectoryNum(0), deletedSubPathNum(0), temporaryMark(0), validMask(0),
      nullMask(0) {}

// A null attribute also counts as given, so both masks are raised. The field itself is not
// touched, and its getter still returns what was there before.
void VtPath::setNullValue(uint64_t mask) {
    nullMask |= mask;
    validMask |= mask;
}

// True only if all flags in the mask are set: after setExtName alone, asking for local name and
// extension together (0x18) finds 0x10 and gives false.
bool VtPath::isValid(uint64_t mask) const { return (validMask & mask) == mask; }

bool VtPath::isNull(uint64_t mask) const { return (nullMask & mask) == mask; }

bool VtPath::isValidAndNotNull(uint64_t mask) const {
    // A size marked null has bit 0x40 in both masks and gives false; a size set to 0 has it only
    // in validMask and gives true.
    return isValid(mask) && (nullMask & mask) != mask;
}

void VtPath::setPathNo(uint32_t value) {
    pathNo = value;
    validMask |= ATTRFLAG_PATH_NO;
}

void VtPath::setParentNo(uint32_t value) {
    parentNo = value;
    validMask |= ATTRFLAG_PARENT_NO;
}

void VtPath::setPathAttrs(int32_t value) {
    pathAttrs = value;
    validMask |= ATTRFLAG_PATH_ATTRS;
}

void VtPath::setLocalName(const std::string& value) {
    localName = value;
    validMask |= ATTRFLAG_LOCAL_NAME;
    // Replaces an extension set earlier, so a caller wanting a different one must call setExtName
    // afterwards.
    extName = extractExtName(localName);
    validMask |= ATTRFLAG_EXT_NAME;
}

void VtPath::setExtName(const std::string& value) {
    // Stored without lower-casing, unlike an extension derived from a name.
    extName = value;
    validMask |= ATTRFLAG_EXT_NAME;
}

void VtPath::setPathFullname(const std::string& value) {
    pathFullname = value;
    validMask |= ATTRFLAG_PATH_FULLNAME;
    const std::string::size_type separator = value.find_last_of("\\/");
    // Both separators are accepted, and the last one wins. A name ending in a separator gives an
    // empty local name.
    localName = separator == std::string::npos ? value : value.substr(separator + 1);
    validMask |= ATTRFLAG_LOCAL_NAME;
    // Taken from the local name, not the full one, so a dot in a directory is ignored:
    // "v1.2/readme" has no extension.
    extName = extractExtName(localName);
    validMask |= ATTRFLAG_EXT_NAME;
}

void VtPath::setPathSize(uint64_t value) {
    pathSize = value;
    validMask |= ATTRFLAG_PATH_SIZE;
}

void VtPath::setLastModified(uint64_t value) {
    lastModified = value;
    validMask |= ATTRFLAG_LAST_MODIFIED;
}

void VtPath::setInode(uint32_t value) {
    inode = value;
    validMask |= ATTRFLAG_INODE;
}

void VtPath::setSubPathNum(uint32_t value) {
    subPathNum = value;
    validMask |= ATTRFLAG_SUBPATH_NUM;
}

void VtPath::setSubDirectoryNum(uint32_t value) {
    subDirectoryNum = value;
    validMask |= ATTRFLAG_SUBDIRECTORY_NUM;
}

void VtPath::setDeletedSubPathNum(uint32_t value) {
    deletedSubPathNum = value;
    validMask |= ATTRFLAG_DELETED_SUBPATH_NUM;
}

void VtPath::setTemporaryMark(uint64_t value) {
    temporaryMark = value;
    validMask |= ATTRFLAG_TEMPORARY_MARK;
}

uint32_t VtPath::getPathNo() const { return pathNo; }
uint32_t VtPath::getParentNo() const { return parentNo; }
int32_t VtPath::getPathAttrs() const { return pathAttrs; }
std::string VtPath::getLocalName() const { return localName; }
std::string VtPath::getExtName() const { return extName; }
std::string VtPath::getPathFullname() const { return pathFullname; }
uint64_t VtPath::getPathSize() const { return pathSize; }
uint64_t VtPath::getLastModified() const { return lastModified; }
uint32_t VtPath::getInode() const { return inode; }
uint32_t VtPath::getSubPathNum() const { return subPathNum; }
uint32_t VtPath::getSubDirectoryNum() const { return subDirectoryNum; }
uint32_t VtPath::getDeletedSubPathNum() const { return deletedSubPathNum; }
uint64_t VtPath::getTemporaryMark() const { return temporaryMark; }

} // namespace marvolin
} // namespace velto
