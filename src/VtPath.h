/*
 * Declares a path record whose getters return the bare field, while two bit masks tell whether
 * that field means anything. Readers should ask the masks first, since an attribute that was not
 * given still reads as 0 or as an empty string.
 */
#pragma once

#include <cstdint>
#include <string>

namespace velto {
namespace marvolin {

// One listed, found or collected path. Every attribute has a valid mark (it
// was given, as a value or as null) and a null mark (it is known to be empty).
class VtPath {
public:
    // Bits for the mask arguments and for validMask and nullMask; they say which attribute is
    // meant, not what it contains.
    static const uint64_t ATTRFLAG_PATH_NO;
    static const uint64_t ATTRFLAG_PARENT_NO;
    static const uint64_t ATTRFLAG_PATH_ATTRS;
    static const uint64_t ATTRFLAG_LOCAL_NAME;
    static const uint64_t ATTRFLAG_EXT_NAME;
    static const uint64_t ATTRFLAG_PATH_FULLNAME;
    static const uint64_t ATTRFLAG_PATH_SIZE;
    static const uint64_t ATTRFLAG_LAST_MODIFIED;
    static const uint64_t ATTRFLAG_INODE;
    static const uint64_t ATTRFLAG_SUBPATH_NUM;
    static const uint64_t ATTRFLAG_SUBDIRECTORY_NUM;
    static const uint64_t ATTRFLAG_DELETED_SUBPATH_NUM;
    static const uint64_t ATTRFLAG_TEMPORARY_MARK;

    // Bits for the value of pathAttrs, a different set from the ATTRFLAG masks. NONE equals the
    // initial value, so only isValid(ATTRFLAG_PATH_ATTRS) shows that it was really given.
    static const int32_t PATH_ATTR_NONE;
    static const int32_t PATH_ATTR_DIRECTORY;
    static const int32_t PATH_ATTR_FILE;
    static const int32_t PATH_ATTR_DELETED;

    VtPath();

    // Takes one or several flags joined with |.
    void setNullValue(uint64_t mask);
    bool isValid(uint64_t mask) const;
    bool isNull(uint64_t mask) const;
    bool isValidAndNotNull(uint64_t mask) const;

    void setPathNo(uint32_t value);
    void setParentNo(uint32_t value);
    void setPathAttrs(int32_t value);
    // Also sets the extension, but leaves the full name alone.
    void setLocalName(const std::string& value);
    void setExtName(const std::string& value);
    // Also sets the local name and extension, so call it before either of their own setters if
    // those should prevail.
    void setPathFullname(const std::string& value);
    void setPathSize(uint64_t value);
    void setLastModified(uint64_t value);
    void setInode(uint32_t value);
    void setSubPathNum(uint32_t value);
    void setSubDirectoryNum(uint32_t value);
    void setDeletedSubPathNum(uint32_t value);
    void setTemporaryMark(uint64_t value);

    uint32_t getPathNo() const;
    uint32_t getParentNo() const;
    int32_t getPathAttrs() const;
    std::string getLocalName() const;
    std::string getExtName() const;
    std::string getPathFullname() const;
    uint64_t getPathSize() const;
    uint64_t getLastModified() const;
    uint32_t getInode() const;
    uint32_t getSubPathNum() const;
    uint32_t getSubDirectoryNum() const;
    uint32_t getDeletedSubPathNum() const;
    uint64_t getTemporaryMark() const;

private:
    uint32_t pathNo;
    uint32_t parentNo;
    int32_t pathAttrs;
    std::string localName;
    std::string extName;
    std::string pathFullname;
    uint64_t pathSize;
    uint64_t lastModified;
    uint32_t inode;
    uint32_t subPathNum;
    uint32_t subDirectoryNum;
    uint32_t deletedSubPathNum;
    uint64_t temporaryMark;

    // Starts at 0 and only gains bits; no method takes a valid mark back.
    uint64_t validMask;
    // Its bits are raised together with those in validMask, so a null attribute is also a valid
    // one.
    uint64_t nullMask;
};

} // namespace marvolin
} // namespace velto
