#pragma once

#include <cstdint>
#include <string>

namespace velto {
namespace marvolin {

// One carving file format: its number, extension, description, whether the
// search looks for it and how many files of it were found.
class VtExtension {
public:
    VtExtension();

    void setExtensionNo(uint32_t value);
    void setExtension(const std::string& value);
    void setDescription(const std::string& value);
    void setEnableSearch(bool value);
    void setSearchedNum(uint32_t value);

    uint32_t getExtensionNo() const;
    std::string getExtension() const;
    std::string getDescription() const;
    bool isEnableSearch() const;
    uint32_t getSearchedNum() const;

private:
    uint32_t extensionNo;
    std::string extension;
    std::string description;
    bool enableSearch;
    uint32_t searchedNum;
};

} // namespace marvolin
} // namespace velto
