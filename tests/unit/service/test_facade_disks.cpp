// The facade's disk half: the operation bits of every kind of partition, the look-ups by
// disk and partition number with their errors, and the partition-count limit, over a
// session holding an in-memory disk with hand-made partitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CommonException.h"
#include "VtMarvolinSpyImpl.h"
#include "disk/fnctdsk.h"
#include "memdisk.h"
#include "table/partgpt.h"
#include "table/parti386.h"
#include "core/velto_session.h"

using velto::common::CommonException;
using velto::marvolin::VtMarvolinSpyImpl;

namespace {

// Holds what the expected operations of a partition depend on. A macType of 0 and a false hfsGuid
// leave the values that partition_new() gave.
struct PartSpec {
    const arch_fnct_t* arch;
    uint32_t i386Type;
    upart_type_t kind;
    uint32_t macType;
    bool hfsGuid;
};

partition_t* makePartition(const PartSpec& spec, uint64_t index) {
    partition_t* p = partition_new(spec.arch);
    // Starting at index + 1 keeps offset 0 unused and makes the partitions adjoin without overlap:
    // index 3 starts at 4 MiB, which is sector 8192 with 512-byte sectors.
    p->part_offset = (index + 1) * 1048576;
    p->part_size = 1048576;
    p->part_type_i386 = spec.i386Type;
    p->upart_type = spec.kind;
    if (spec.macType != 0)
        p->part_type_mac = spec.macType;
    if (spec.hfsGuid) {
        // 48465300-0000-11AA-AA11-00306543ECAC, stored as on disk.
        p->part_type_gpt = {0x48465300u, 0x0000, 0x11AA, 0xAA, 0x11, {0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC}};
    }
    return p;
}

// The facade is a single instance and its session is global, so the tests share both. Each test
// therefore resets before it starts and after it ends.
class FacadeDisks : public ::testing::Test {
protected:
    void SetUp() override {
        // No device of the machine is opened: an empty machine description.
        machineFile = (std::filesystem::temp_directory_path() /
                       ("vtmv-facade-machine-" + std::to_string(getpid()) + ".json"))
                          .string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the variable names it. The process id in its name keeps test programs running
        // side by side apart.
        std::ofstream(machineFile) << R"({"disks": [], "volumes": []})";
        setenv("VTMV_MACHINE", machineFile.c_str(), 1);
        facade = VtMarvolinSpyImpl::getInstance();
        facade->reset();
    }
    void TearDown() override {
        // The reset comes first, while the machine description is still in place.
        facade->reset();
        unsetenv("VTMV_MACHINE");
        std::filesystem::remove(machineFile);
    }

    // One in-memory disk whose partition list, when given, is already read.
    void installDisk(const std::vector<PartSpec>* parts) {
        velto_session_t* s = global_vaz_velto_session;
        list_disk_t* node = static_cast<list_disk_t*>(calloc(1, sizeof(list_disk_t)));
        node->disk = memdisk_new_size(1048576);
        s->list_disk = node;
        s->disk_num = 1;
        // One slot per disk, and calloc() makes it null. The array length has to agree with
        // disk_num.
        s->list_partitions = static_cast<list_part_t**>(calloc(1, sizeof(list_part_t*)));
        if (parts == nullptr)
            return;
        list_part_t* head = nullptr;
        list_part_t* tail = nullptr;
        uint64_t i = 0;
        for (const PartSpec& spec : *parts) {
            // The running index gives each partition its own offset, in the order of the specs.
            list_part_t* element = element_new(makePartition(spec, i++));
            element->prev = tail;
            if (tail != nullptr)
                tail->next = element;
            else
                head = element;
            tail = element;
        }
        s->list_partitions[0] = head;
    }

    // Returns message and function in one string, so a single comparison covers both; code and
    // file name are checked here for every error. A call that does not throw gives "no error",
    // which fails the comparison with a readable text.
    std::string errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const CommonException& e) {
            EXPECT_EQ(e.getCode(), -1);
            EXPECT_EQ(e.getFilename(), "src/VtMarvolinSpyImpl");
            return e.getMessage() + " @" + e.getFunctionName();
        }
        return "no error";
    }

    std::string machineFile;
    VtMarvolinSpyImpl* facade = nullptr;
};

// The type byte decides before the detected file system: 0x0C with UP_NTFS still gives the FAT
// bits 0x1B. The partition type matters for ext2 as well, with 0x39 inside a Linux partition and
// 0x3D outside, a difference of bit 0x04. Bits 0x10 and 0x01 are in every expected value, and 0x11
// alone is what remains when no rule holds.
TEST_F(FacadeDisks, OperationBitsFollowTheFirstRuleThatHolds) {
    struct Case {
        PartSpec part;
        uint32_t bits;
        const char* why;
    };
    const Case cases[] = {
        {{&arch_i386, 0x06, UP_UNK, 0, false}, 0x1B, "FAT type byte"},
        {{&arch_i386, 0x0C, UP_NTFS, 0, false}, 0x1B, "the FAT type byte comes first"},
        {{&arch_i386, 0x07, UP_UNK, 0, false}, 0x1F, "NTFS type byte"},
        {{&arch_i386, 0x07, UP_EXFAT, 0, false}, 0x1F, "exFAT in an NTFS-typed entry"},
        {{&arch_i386, 0x83, UP_EXT2, 0, false}, 0x39, "ext2 in a Linux partition"},
        {{&arch_i386, 0x83, UP_EXT4, 0, false}, 0x35, "ext4 in a Linux partition"},
        {{&arch_i386, 0x83, UP_UNK, 0, false}, 0x35, "an unknown Linux partition"},
        {{&arch_i386, 0xAF, UP_UNK, 0, false}, 0x31, "HFS type byte"},
        {{&arch_gpt, 0, UP_UNK, 0xAF, false}, 0x31, "Apple-map HFS type"},
        {{&arch_gpt, 0, UP_UNK, 0, true}, 0x31, "Apple HFS+ GPT type"},
        {{&arch_gpt, 0, UP_FAT32, 0, false}, 0x1B, "FAT found from its file system"},
        {{&arch_gpt, 0, UP_FAT12, 0, false}, 0x1B, "FAT12 found from its file system"},
        {{&arch_gpt, 0, UP_NTFS, 0, false}, 0x1F, "NTFS found from its file system"},
        {{&arch_gpt, 0, UP_EXFAT, 0, false}, 0x1F, "exFAT"},
        {{&arch_gpt, 0, UP_EXT2, 0, false}, 0x3D, "ext2 outside a Linux partition"},
        {{&arch_gpt, 0, UP_EXT3, 0, false}, 0x35, "ext3"},
        {{&arch_gpt, 0, UP_CRAMFS, 0, false}, 0x35, "cramfs"},
        {{&arch_gpt, 0, UP_JFS, 0, false}, 0x35, "JFS"},
        {{&arch_gpt, 0, UP_RFS4, 0, false}, 0x35, "ReiserFS 4"},
        {{&arch_gpt, 0, UP_XFS5, 0, false}, 0x35, "XFS 5"},
        {{&arch_gpt, 0, UP_HFSX, 0, false}, 0x31, "HFSX"},
        {{&arch_gpt, 0, UP_HFS, 0, false}, 0x31, "HFS"},
        {{&arch_gpt, 0, UP_BTRFS, 0, false}, 0x11, "any other kind"},
        {{&arch_gpt, 0, UP_UNK, 0, false}, 0x11, "nothing recognised"},
        {{&arch_i386, 0x05, UP_UNK, 0, false}, 0x11, "an extended partition"},
    };
    std::vector<PartSpec> parts;
    for (const Case& c : cases)
        parts.push_back(c.part);
    installDisk(&parts);
    // All cases lie on disk 0 and there are fewer than 256 of them, so the plain index is already
    // the full partition number.
    for (uint32_t i = 0; i < parts.size(); i++)
        EXPECT_EQ(facade->getOperationsToPartition(i), cases[i].bits) << cases[i].why;
}

// Goes through the states of a session in order: no disks, a disk whose partitions were not read,
// and a disk with five partitions. The two look-ups word the missing disk list differently, and
// the texts are matched exactly.
TEST_F(FacadeDisks, LookUpErrors) {
    EXPECT_EQ(errorOf([&] { facade->getOperationsToPartition(0); }),
              "The disks have not listed @get_disk_from_session_by_disk_no");
    VtMarvolinSpyImpl::Partitions partitions;
    EXPECT_EQ(errorOf([&] { facade->listPartitions(0, partitions); }),
              "The disks have not list! @listPartitions");

    installDisk(nullptr);
    EXPECT_EQ(errorOf([&] { facade->getOperationsToPartition(0); }),
              "The partitions in disk[0] have not listed "
              "@get_disk_and_partition_from_session_by_partition_no");
    // The bits above the low 8 are the disk number, so 0x100 means partition 0 of disk 1. The disk
    // is checked before the partition list, hence the disk error although no list was read. The
    // brackets hold the number asked for and the count of disks.
    EXPECT_EQ(errorOf([&] { facade->getOperationsToPartition(0x100); }),
              "The disk disk_no[1] overflow[1]! @get_disk_from_session_by_disk_no");
    EXPECT_EQ(errorOf([&] { facade->listPartitions(1, partitions); }),
              "The specified diskNo[1] overflow diskNum[1] in global session! @listPartitions");

    std::vector<PartSpec> five(5, PartSpec{&arch_i386, 0x06, UP_FAT16, 0, false});
    // Lets go of the first disk before the session pointers are set anew.
    facade->reset();
    installDisk(&five);
    // Index 4 is the last of five and works; 5 is the first one refused.
    EXPECT_EQ(facade->getOperationsToPartition(4), 0x1Bu);
    EXPECT_EQ(errorOf([&] { facade->getOperationsToPartition(5); }),
              "The partition partition_index[5] overflow! "
              "@get_disk_and_partition_from_session_by_partition_no");
    // The index is the low 8 bits: 0x105 names disk 1, which does not exist.
    EXPECT_EQ(errorOf([&] { facade->getOperationsToPartition(0x105); }),
              "The disk disk_no[1] overflow[1]! @get_disk_from_session_by_disk_no");
}

// A partition number has 8 bits for the index, so 0 to 255 are usable. A 257th partition would get
// 0x100, which already means partition 0 of disk 1; the list is refused instead.
TEST_F(FacadeDisks, ListsNumberPartitionsAndRefuseMoreThan256) {
    std::vector<PartSpec> parts(256, PartSpec{&arch_i386, 0x06, UP_FAT16, 0, false});
    installDisk(&parts);
    VtMarvolinSpyImpl::Partitions partitions;
    facade->listPartitions(0, partitions);
    ASSERT_EQ(partitions.size(), 256u);
    EXPECT_EQ(partitions[0]->getPartitionNo(), 0u);
    EXPECT_EQ(partitions[255]->getPartitionNo(), 255u);
    // Partition 3 starts at (3 + 1) * 1048576 bytes, divided by 512 that is 8192 = 4 * 2048
    // sectors. Its length of 1048576 bytes gives 2048 sectors.
    EXPECT_EQ(partitions[3]->getStartSector(), 4u * 2048);
    EXPECT_EQ(partitions[3]->getSectors(), 2048u);
    EXPECT_EQ(partitions[3]->getCapacity(), 1048576u);
    EXPECT_EQ(partitions[3]->getPartitionType(), 2u);

    facade->reset();
    parts.push_back(parts.back());
    installDisk(&parts);
    EXPECT_EQ(errorOf([&] { facade->listPartitions(0, partitions); }),
              "The too many partitions! @translate");
}

TEST_F(FacadeDisks, ADiskWithoutPartitionsAnswersEmptyAndKeepsNothing) {
    installDisk(nullptr);
    VtMarvolinSpyImpl::Partitions partitions;
    partitions.push_back(nullptr); // emptied by the operation
    // The second round shows that an empty result is no error and does not change how the next
    // request is answered.
    for (int round = 0; round < 2; round++) {
        facade->listPartitions(0, partitions);
        EXPECT_TRUE(partitions.empty());
        // Nothing is cached: the next request reads the table again.
        EXPECT_EQ(global_vaz_velto_session->list_partitions[0], nullptr);
    }
    // Even with no partition found, the disk has a partition table type assigned after the
    // listing.
    EXPECT_NE(global_vaz_velto_session->list_disk->disk->arch, nullptr);
}

// The description written in SetUp() names no disks, and that is answered with an error, not with
// an empty list. The session's disk list stays null.
TEST_F(FacadeDisks, AnEmptyMachineAnswersTheEnumerationError) {
    VtMarvolinSpyImpl::Disks disks;
    EXPECT_EQ(errorOf([&] { facade->listDisks(disks); }),
              "Calling marvolin 'hd_parse' function FAIL! @get_list_disk_by_marvolin_api");
    EXPECT_EQ(global_vaz_velto_session->list_disk, nullptr);
}

} // namespace
