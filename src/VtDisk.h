#pragma once

#include <cstdint>
#include <string>

namespace velto {
namespace marvolin {

// One physical disk as the service reports it.
class VtDisk {
public:
    VtDisk();

    void setDiskNo(uint32_t value);
    void setDescription(const std::string& value);
    void setDiskBytes(uint64_t value);

    uint32_t getDiskNo() const;
    std::string getDescription() const;
    uint64_t getDiskBytes() const;

private:
    uint32_t diskNo;
    std::string description;
    uint64_t diskBytes;
};

} // namespace marvolin
} // namespace velto
