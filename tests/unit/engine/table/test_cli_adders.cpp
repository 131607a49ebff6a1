// The command-text partition adders of the MBR and GPT handlers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disk/fnctdsk.h"
#include "logcapture.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/test_arch_kit.h"

namespace {

// 16 heads, 63 sectors: a cylinder is 1008 sectors; 20 cylinders and a bit.
constexpr unsigned int heads = 16;
constexpr uint64_t cylinder = heads * 63;
constexpr uint64_t disk_bytes = (20 * cylinder + 100) * 512;

// A zeroed memory disk of that geometry.
std::unique_ptr<MemDisk> small_disk() {
    auto disk = std::make_unique<MemDisk>(std::vector<uint8_t>(disk_bytes, 0));
    disk->get()->geom.heads_per_cylinder = heads;
    disk->get()->geom.cylinders = 21;
    disk->get()->arch = &arch_i386;
    return disk;
}

partition_t *mbr_partition(uint64_t first_sector, uint64_t sectors, unsigned int type, status_type_t status) {
    partition_t *p = partition_new(&arch_i386);
    p->part_offset = first_sector * 512;
    p->part_size = sectors * 512;
    p->part_type_i386 = type;
    p->status = status;
    return p;
}

list_part_t *with(list_part_t *list, partition_t *p) {
    int err = 0;
    return insert_new_partition(list, p, 0, &err);
}

const partition_t *at(const list_part_t *list, uint64_t offset) {
    for (; list != nullptr; list = list->next)
        if (list->part->part_offset == offset)
            return list->part;
    return nullptr;
}

size_t count(const list_part_t *list) {
    size_t n = 0;
    for (; list != nullptr; list = list->next)
        n++;
    return n;
}

struct MbrCase {
    const char *name;
    std::vector<partition_t *> (*table)(); // the partitions already there
    const char *command;
    const char *rest;          // what the adder leaves of the command
    bool added;
    uint64_t first_sector, sectors;
    unsigned int type;
    status_type_t status;
};

std::vector<partition_t *> empty_table() { return {}; }
// A bootable primary on cylinders 1-2 and two logicals on cylinders 3-6.
std::vector<partition_t *> primary_and_logicals() {
    return {mbr_partition(cylinder, 2 * cylinder, 0x07, STATUS_PRIM_BOOT),
            mbr_partition(3 * cylinder + 63, 2 * cylinder - 63, 0x83, STATUS_LOG),
            mbr_partition(5 * cylinder + 63, 2 * cylinder - 63, 0x83, STATUS_LOG)};
}
// Four primaries, none bootable, on cylinders 1-8.
std::vector<partition_t *> four_primaries() {
    std::vector<partition_t *> v;
    for (uint64_t i = 0; i < 4; i++)
        v.push_back(mbr_partition((1 + 2 * i) * cylinder, 2 * cylinder, 0x0C, STATUS_PRIM));
    return v;
}

TEST(AddPartitionI386, CommandTextsGiveTheirPartitionsAndStatuses) {
    const MbrCase cases[] = {
        // Head 1 of cylinder 0 cannot be logical: the first sound status is bootable.
        {"first track", empty_table, "h,1,T,83,C,4,H,15,S,63,q", "q", true, 63, 5 * cylinder - 63, 0x83,
         STATUS_PRIM_BOOT},
        // The end defaults to the disk's last sector, in the partial cylinder 20.
        {"default end", empty_table, "c,2,T,c", "", true, 2 * cylinder, 18 * cylinder + 100, 0x0C,
         STATUS_PRIM_BOOT},
        // An end past the disk is cut at its last sector.
        {"end past the disk", empty_table, "c,19,C,20,H,15,S,63,T,83", "", true, 19 * cylinder,
         cylinder + 100, 0x83, STATUS_PRIM_BOOT},
        // After logicals, on head 1: it joins them as a logical.
        {"next logical", primary_and_logicals, "c,7,h,1,C,8,T,83", "", true, 7 * cylinder + 63,
         2 * cylinder - 63, 0x83, STATUS_LOG},
        // Head 0 cannot be logical and a bootable one exists: primary.
        {"primary", primary_and_logicals, "c,9,C,10,T,b", "", true, 9 * cylinder, 2 * cylinder, 0x0B,
         STATUS_PRIM},
        // No status leaves five entries in the MBR: deleted.
        {"table full", four_primaries, "c,11,C,12,T,7", "", true, 11 * cylinder, 2 * cylinder, 0x07,
         STATUS_DELETED},
        // Out of range values keep the value before: sector 64 stays 1.
        {"bad value", empty_table, "c,3,s,64,C,3,T,83,x,1", "x,1", true, 3 * cylinder, cylinder, 0x83,
         STATUS_PRIM_BOOT},
        {"no type", empty_table, "c,2,C,4", "", false, 0, 0, 0, STATUS_DELETED},
        {"start at 0", empty_table, "C,4,T,83", "", false, 0, 0, 0, STATUS_DELETED},
        {"end before start", empty_table, "c,5,C,5,H,0,S,1,T,83,end", "end", false, 0, 0, 0, STATUS_DELETED},
        // An extended type is refused by the type setter, so no type.
        {"extended type", empty_table, "c,2,T,5", "", false, 0, 0, 0, STATUS_DELETED},
        {"unknown item first", empty_table, "t,83,c,2", "t,83,c,2", false, 0, 0, 0, STATUS_DELETED},
    };
    for (const MbrCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto disk = small_disk();
        list_part_t *list = nullptr;
        for (partition_t *p : c.table())
            list = with(list, p);
        const size_t before = count(list);
        std::string text = c.command;
        char *cmd = text.data();
        LogCapture log;
        list = add_partition_i386_cli(disk->get(), list, &cmd);
        EXPECT_STREQ(cmd, c.rest);
        ASSERT_EQ(count(list), before + (c.added ? 1 : 0));
        if (c.added) {
            const partition_t *p = at(list, c.first_sector * 512);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->part_size, c.sectors * 512);
            EXPECT_EQ(p->part_type_i386, c.type);
            EXPECT_EQ(p->status, c.status);
            EXPECT_EQ(p->arch, &arch_i386);
        }
        if (std::string(c.name) == "bad value") {
            EXPECT_NE(log.text().find("Enter the starting sector (1-63) :Invalid value\n"), std::string::npos)
                << log.text();
        }
        part_free_list(list);
    }
}

TEST(AddPartitionI386, ThePartitionAlreadyListedIsMergedNotDoubled) {
    const auto disk = small_disk();
    list_part_t *list = with(nullptr, mbr_partition(2 * cylinder, 2 * cylinder, 0x83, STATUS_PRIM));
    char command[] = "c,2,C,3,T,83";
    char *cmd = command;
    list = add_partition_i386_cli(disk->get(), list, &cmd);
    ASSERT_EQ(count(list), 1u);
    EXPECT_EQ(list->part->status, STATUS_PRIM);
    part_free_list(list);
}

// The GPT adder starts from sector 1 to the disk's end and keeps a partition only when it
// has a size and a type GUID.  Its type item sets the file-system kind (the GPT handler has
// no type code), so the items alone never give it a GUID and it is freed.
TEST(AddPartitionGpt, ItemsAreReadAndAPartitionWithoutTypeGuidIsFreed) {
    MemDisk disk(std::vector<uint8_t>(8 * 1024 * 1024, 0));
    disk.get()->arch = &arch_gpt;
    list_part_t *list = nullptr;
    partition_t *existing = partition_new(&arch_gpt);
    existing->part_offset = 2048 * 512;
    existing->part_size = 2048 * 512;
    existing->part_type_gpt = GPT_ENT_TYPE_LINUX_DATA;
    existing->status = STATUS_PRIM;
    list = with(list, existing);

    struct {
        const char *command;
        const char *rest;
        const char *log;
    } cases[] = {
        {"s,4096,S,8191,T,83,next", "next", "Change partition type:\n"},
        {"S,20000,rest", "rest", "Enter the ending sector (1-16383) :Invalid value\n"},
        {"s,0", "", "Enter the starting sector (1-16383) :Invalid value\n"},
        {"", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        std::string text = c.command;
        char *cmd = text.data();
        LogCapture log;
        list = add_partition_gpt_cli(disk.get(), list, &cmd);
        EXPECT_STREQ(cmd, c.rest);
        ASSERT_EQ(count(list), 1u);
        EXPECT_EQ(list->part, existing);
        if (c.log != nullptr) {
            EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        }
    }
    part_free_list(list);
}

}  // namespace
