/*
 * Keeps the description of one partition as plain values: the constructor zeroes the numbers,
 * setters store their argument as given and getters hand it back. No field is computed from
 * another, so whoever fills the object must keep start sector, sector count and capacity
 * consistent.
 */
#include "VtPartition.h"

namespace velto {
namespace marvolin {

// Zero has no bit set, so it can only be recognised by an equality test. The other five use
// separate bits and can share a mask: FAT12, FAT16 and FAT32 together give 7.
const uint32_t VtPartition::PARTITION_TYPE_UNKNOWN = 0;
const uint32_t VtPartition::PARTITION_TYPE_FAT12 = 1;
const uint32_t VtPartition::PARTITION_TYPE_FAT16 = 2;
const uint32_t VtPartition::PARTITION_TYPE_FAT32 = 4;
const uint32_t VtPartition::PARTITION_TYPE_NTFS = 0x100;
const uint32_t VtPartition::PARTITION_TYPE_EXFAT = 0x200;

// The two strings start empty by themselves; the drive letter starts as character code 0, not as
// the digit '0'.
VtPartition::VtPartition()
    : partitionNo(0), startSector(0), sectors(0), partitionType(0), driveLetter(0), capacity(0) {}

void VtPartition::setPartitionNo(uint32_t value) { partitionNo = value; }
void VtPartition::setPartitionName(const std::string& value) { partitionName = value; }
void VtPartition::setStartSector(uint64_t value) { startSector = value; }
void VtPartition::setSectors(uint64_t value) { sectors = value; }
void VtPartition::setPartitionType(uint32_t value) { partitionType = value; }
void VtPartition::setDescription(const std::string& value) { description = value; }
void VtPartition::setDriveLetter(char value) { driveLetter = value; }
void VtPartition::setCapacity(uint64_t value) { capacity = value; }

uint32_t VtPartition::getPartitionNo() const { return partitionNo; }
std::string VtPartition::getPartitionName() const { return partitionName; }
uint64_t VtPartition::getStartSector() const { return startSector; }
uint64_t VtPartition::getSectors() const { return sectors; }
uint32_t VtPartition::getPartitionType() const { return partitionType; }
std::string VtPartition::getDescription() const { return description; }
char VtPartition::getDriveLetter() const { return driveLetter; }
uint64_t VtPartition::getCapacity() const { return capacity; }

} // namespace marvolin
} // namespace velto
