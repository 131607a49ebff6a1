/*
 * Describes a plain value record that pairs an extension with counts and sizes for all its files
 * and for the deleted ones.
 */
#pragma once

#include <cstdint>
#include <string>

namespace velto {
namespace marvolin {

// Statistics of one file-name extension in a FAT path database.
class VtExtensionStat {
public:
    // Leaves the name empty and the four numbers at zero, so a record can be read before a setter
    // has run.
    VtExtensionStat();
    VtExtensionStat(const std::string& extName, uint32_t totalFileNum, uint32_t deletedFileNum,
                    uint64_t totalFileSize, uint64_t deletedFileSize);

    void setExtName(const std::string& value);
    void setTotalFileNum(uint32_t value);
    void setDeletedFileNum(uint32_t value);
    void setTotalFileSize(uint64_t value);
    void setDeletedFileSize(uint64_t value);

    std::string getExtName() const;
    uint32_t getTotalFileNum() const;
    uint32_t getDeletedFileNum() const;
    uint64_t getTotalFileSize() const;
    uint64_t getDeletedFileSize() const;

private:
    std::string extName;
    uint32_t totalFileNum;
    uint32_t deletedFileNum;
    // Sizes are sums over many files and take 64 bits, while the counts use 32.
    uint64_t totalFileSize;
    uint64_t deletedFileSize;
};

} // namespace marvolin
} // namespace velto
