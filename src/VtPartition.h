/*
 * Declares a copyable value record for a partition, filled through setters one field at a time, in
 * whatever order, and read through const getters.
 */
#pragma once

#include <cstdint>
#include <string>

namespace velto {
namespace marvolin {

// One partition of a disk (or a lost partition of a combined search).
class VtPartition {
public:
    // Defined in the source file, so code that only includes this header cannot use these as case
    // labels or array sizes.
    static const uint32_t PARTITION_TYPE_UNKNOWN;
    static const uint32_t PARTITION_TYPE_FAT12;
    static const uint32_t PARTITION_TYPE_FAT16;
    static const uint32_t PARTITION_TYPE_FAT32;
    static const uint32_t PARTITION_TYPE_NTFS;
    static const uint32_t PARTITION_TYPE_EXFAT;

    VtPartition();

    void setPartitionNo(uint32_t value);
    void setPartitionName(const std::string& value);
    void setStartSector(uint64_t value);
    void setSectors(uint64_t value);
    void setPartitionType(uint32_t value);
    void setDescription(const std::string& value);
    void setDriveLetter(char value);
    void setCapacity(uint64_t value);

    uint32_t getPartitionNo() const;
    // Returns a copy, so changing the result leaves the partition as it was.
    std::string getPartitionName() const;
    uint64_t getStartSector() const;
    uint64_t getSectors() const;
    uint32_t getPartitionType() const;
    std::string getDescription() const;
    char getDriveLetter() const;
    uint64_t getCapacity() const;

private:
    uint32_t partitionNo;
    std::string partitionName;
    uint64_t startSector;
    // Independent of capacity: setting either one leaves the other unchanged.
    uint64_t sectors;
    uint32_t partitionType;
    std::string description;
    char driveLetter;
    uint64_t capacity;
};

} // namespace marvolin
} // namespace velto
