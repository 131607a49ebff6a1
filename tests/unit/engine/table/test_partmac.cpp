// The Apple partition map handler on crafted maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk/fnctdsk.h"
#include "core/intrf.h"
#include "logcapture.h"
#include "memdisk.h"
#include "table/partmac.h"

namespace {

// Lays out an Apple partition map in a byte vector, has the handler read it back, and checks
// types, offsets, names and statuses. The small writers store big-endian fields, entry combines
// them into one map block, and crafted_map assembles the disk that the reading tests use as it is
// or damage first. Entries are then looked up by their number in the map with find_order. The
// other tests call the handler's functions directly on partitions they make themselves. A list is
// freed before its disk is released through the disk's clean function.
void be32(std::vector<uint8_t> &b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[o + i] = (v >> (8 * (3 - i))) & 0xFF;
}
void be16(std::vector<uint8_t> &b, size_t o, uint16_t v) {
    b[o] = v >> 8;
    b[o + 1] = v & 0xFF;
}
// No terminator is copied; the zero bytes already in the buffer end the text. The caller must make
// sure that the text fits.
void text(std::vector<uint8_t> &b, size_t o, const char *s) { memcpy(&b[o], s, strlen(s)); }

// Writes one map entry into the given 512-byte block. entries is the size of the whole map,
// repeated in each entry, and start and blocks count 512-byte blocks.
void entry(std::vector<uint8_t> &disk, unsigned int block, uint32_t entries, uint32_t start, uint32_t blocks,
           const char *name, const char *type) {
    const size_t o = block * 512;
    text(disk, o, "PM");
    be32(disk, o + 4, entries);
    be32(disk, o + 8, start);
    be32(disk, o + 12, blocks);
    // Name and type have 32 bytes each, at 16 and 48; a longer name would run into the type.
    text(disk, o + 16, name);
    text(disk, o + 48, type);
}

// Block 0, the map itself, an HFS volume, a swap and an unknown entry.
std::vector<uint8_t> crafted_map() {
    // 2048 blocks of 512 bytes make a 1 MiB disk.
    std::vector<uint8_t> disk(2048 * 512, 0);
    text(disk, 0, "ER");
    // The four ranges follow each other without a gap: 1 to 63, 64 to 1087, 1088 to 1599 and 1600
    // to 1999.
    entry(disk, 1, 4, 1, 63, "Apple", "Apple_partition_map");
    entry(disk, 2, 4, 64, 1024, "Macintosh HD", "Apple_HFS");
    entry(disk, 3, 4, 1088, 512, "swap", "Apple_UNIX_SVR2");
    entry(disk, 4, 4, 1600, 400, "Other", "Apple_Weird");
    // An HFS master directory block inside the Apple_HFS entry.
    const size_t mdb = 64 * 512 + 1024;
    // An HFS volume keeps this block 1024 bytes from its start, here at byte 33792 of the disk.
    text(disk, mdb, "BD");
    // 1000 allocation blocks of 512 bytes, starting 5 sectors into the volume, end at sector 1005
    // and so fit in the entry's 1024.
    be16(disk, mdb + 18, 1000);
    be32(disk, mdb + 20, 512);
    be16(disk, mdb + 28, 5);
    be16(disk, mdb + 34, 10);
    // The volume name is a Pascal string: this length byte must match the six letters that follow.
    disk[mdb + 36] = 6;
    text(disk, mdb + 37, "MacVol");
    return disk;
}

// Returns the first match, or null when the number is missing. The partition still belongs to the
// list, so the pointer is of no use after part_free_list.
const partition_t *find_order(const list_part_t *list, unsigned int order) {
    for (; list != nullptr; list = list->next)
        if (list->part->order == order)
            return list->part;
    return nullptr;
}

TEST(PartMac, ReadsTheMapAndRecognisesItsEntries) {
    disk_t *disk = memdisk_new(crafted_map());
    disk->arch = &arch_mac;
    LogCapture log;
    list_part_t *list = read_part_mac(disk, 0, 0);
    ASSERT_NE(list, nullptr);
    const partition_t *map = find_order(list, 1);
    const partition_t *hfs = find_order(list, 2);
    const partition_t *swap = find_order(list, 3);
    const partition_t *other = find_order(list, 4);
    // All four are dereferenced below, so a missing entry has to stop the test here.
    ASSERT_TRUE(map && hfs && swap && other);
    EXPECT_EQ(map->part_type_mac, 0x06u);
    EXPECT_EQ(map->part_offset, 512u);
    EXPECT_EQ(hfs->part_type_mac, 0xAFu);
    EXPECT_EQ(hfs->part_offset, 64u * 512);
    EXPECT_EQ(hfs->part_size, 1024u * 512);
    // The type code 0xAF comes from the text in the map, but this kind and the name MacVol come
    // from the master directory block.
    EXPECT_EQ(hfs->upart_type, UP_HFS);
    EXPECT_STREQ(hfs->fsname, "MacVol");
    EXPECT_STREQ(arch_mac.get_partition_typename(hfs), "HFS");
    EXPECT_EQ(swap->part_type_mac, 0x82u);
    EXPECT_EQ(other->part_type_mac, 0x08u);
    EXPECT_EQ(other->status, STATUS_PRIM);
    // An entry with an unknown type text is still listed as a primary partition, with code 0x08,
    // and its text goes to the log.
    EXPECT_FALSE(arch_mac.is_part_known(other));
    EXPECT_NE(log.text().find("Apple_Weird\n"), std::string::npos);
    // The partition lines went to the screen buffer.
    EXPECT_GE(intr_nbr_line, 4);
    part_free_list(list);
    disk->clean(disk);
}

TEST(PartMac, BadSignaturesAndShortReads) {
    std::vector<uint8_t> bytes = crafted_map();
    bytes[0] = 'X';
    bytes[3 * 512] = 'X'; // the third entry loses its "PM"
    disk_t *disk = memdisk_new(bytes);
    disk->arch = &arch_mac;
    list_part_t *list = read_part_mac(disk, 0, 0);
    ASSERT_NE(list, nullptr);
    // A wrong signature in block 0 is reported, yet the reader carries on with the map.
    EXPECT_STREQ(intr_buffer_screen[0], "Bad MAC partition, invalid block0 signature");
    EXPECT_NE(find_order(list, 2), nullptr);
    EXPECT_EQ(find_order(list, 3), nullptr);
    // Entry 4 is intact but absent as well, because reading ends at the first block without "PM".
    EXPECT_EQ(find_order(list, 4), nullptr);
    part_free_list(list);
    disk->clean(disk);
    // 100 bytes cannot fill even one block, so the read fails and no list is returned.
    disk_t *tiny = memdisk_new(std::vector<uint8_t>(100, 0));
    EXPECT_EQ(read_part_mac(tiny, 0, 0), nullptr);
    tiny->clean(tiny);
}

TEST(PartMac, TypeNamesAndSlots) {
    // For Apple_UNIX_SVR2 the entry's name decides between swap and data: "Swap" gives 0x82 and
    // "root" 0x83. Apple_HFSX gets 0x08, the code that Apple_Weird has in the first test.
    struct {
        const char *type;
        const char *name;
        unsigned int code;
    } cases[] = {{"Apple_UNIX_SVR2", "Swap", 0x82}, {"Apple_UNIX_SVR2", "root", 0x83}, {"Apple_Bootstrap", "", 0x09},
                 {"Apple_Scratch", "", 0x82},       {"Apple_Driver43", "", 0x01},     {"Apple_PRODOS", "", 0x0C},
                 {"DOS_FAT_32", "", 0x0D},          {"Apple_HFSX", "", 0x08}};
    for (const auto &c : cases)
        EXPECT_EQ(mac_type_from_name(c.type, c.name), c.code) << c.type;
    partition_t *p = partition_new(&arch_mac);
    // A return of 1 means refused, as for 0 and 256 here, and 0 means the code was stored.
    EXPECT_EQ(arch_mac.set_part_type(p, 0), 1);
    EXPECT_EQ(arch_mac.set_part_type(p, 256), 1);
    EXPECT_EQ(arch_mac.set_part_type(p, 0x0D), 0);
    EXPECT_STREQ(arch_mac.get_partition_typename(p), "DOS_FAT_32");
    // Writing the field directly bypasses set_part_type. A code without a name yields null, so
    // callers must check before printing it.
    p->part_type_mac = 0x99;
    EXPECT_EQ(arch_mac.get_partition_typename(p), nullptr);
    // The status alternates between primary and deleted, and no disk is needed for it.
    arch_mac.set_next_status(nullptr, p);
    EXPECT_EQ(p->status, STATUS_PRIM);
    arch_mac.set_next_status(nullptr, p);
    EXPECT_EQ(p->status, STATUS_DELETED);
    // Disk and list are null in both calls, so only the third argument makes the difference
    // between 0 and -1.
    EXPECT_EQ(arch_mac.write_part(nullptr, nullptr, 1, 0), 0);
    EXPECT_EQ(arch_mac.write_part(nullptr, nullptr, 0, 0), -1);
    // This partition never entered a list, so it is freed on its own.
    free(p);
}

TEST(PartMac, InitStructureMarksOverlapsAndCliAdder) {
    disk_t *disk = memdisk_new_size(2048 * 512);
    disk->arch = &arch_mac;
    list_part_t *list = nullptr;
    // Each pair is offset and size in bytes. The first covers sectors 1 to 100 and the second 50
    // to 149, so they overlap; the third, 400 to 499, stands alone.
    const uint64_t places[][2] = {{512, 100 * 512}, {50 * 512, 100 * 512}, {400 * 512, 100 * 512}};
    for (const auto &pl : places) {
        partition_t *p = partition_new(&arch_mac);
        p->part_offset = pl[0];
        p->part_size = pl[1];
        int err = 0;
        // The insertion may change the head of the list, so its result must be kept.
        list = insert_new_partition(list, p, 0, &err);
    }
    EXPECT_EQ(arch_mac.init_structure, &init_structure_mac);
    arch_mac.init_structure(disk, list, 0);
    EXPECT_EQ(list->part->status, STATUS_DELETED);
    EXPECT_EQ(list->next->part->status, STATUS_DELETED);
    EXPECT_EQ(list->next->next->part->status, STATUS_PRIM);
    // Overlapping entries are marked for removal but stay in the list, which is why the third is
    // still reached through two next pointers.
    EXPECT_EQ(list->to_be_removed, 1);
    EXPECT_EQ(list->next->next->to_be_removed, 0);
    // "s,1000,S,1099,T,af": a new HFS entry of 100 sectors from sector 1000.
    char command[] = "s,1000,S,1099,T,af";
    // The adder takes a pointer to the command pointer, hence the writable array and this separate
    // variable.
    char *cmd = command;
    list = add_partition_mac_cli(disk, list, &cmd);
    const partition_t *added = nullptr;
    // The new entry is searched for by its offset, so the test does not depend on where it was
    // inserted.
    for (const list_part_t *e = list; e != nullptr; e = e->next)
        if (e->part->part_offset == 1000u * 512)
            added = e->part;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->part_size, 100u * 512);
    EXPECT_EQ(added->part_type_mac, 0xAFu);
    EXPECT_EQ(added->status, STATUS_PRIM);
    part_free_list(list);
    disk->clean(disk);
}

}  // namespace
