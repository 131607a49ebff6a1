// The Sun disk label handler on crafted labels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "disk/fnctdsk.h"
#include "core/intrf.h"
#include "memdisk.h"
#include "table/parti386.h"
#include "table/partsun.h"

namespace {

// Builds Sun disk labels in memory and checks how the handler reads, refuses, numbers and arranges
// their slices. slice fills the two label tables that describe a slice, and crafted_label adds the
// geometry, the signature and, if the buffer is large enough, an ext2 superblock. The later tests
// skip the label and insert partitions by hand to exercise the ordering, the command adder and
// init_structure_sun. Positions are mostly worked out from a cylinder of 1008 sectors, so the
// label's geometry and the expected offsets must change together.
void be32(std::vector<uint8_t> &b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[o + i] = (v >> (8 * (3 - i))) & 0xFF;
}
void be16(std::vector<uint8_t> &b, size_t o, uint16_t v) {
    b[o] = v >> 8;
    b[o + 1] = v & 0xFF;
}
// The label is big-endian but ext2 stores its fields little-endian, so the superblock needs its
// own writer.
void le32(std::vector<uint8_t> &b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[o + i] = (v >> (8 * i)) & 0xFF;
}

// A slice is split over two tables: its id is in a 4-byte record from 142, its place in an 8-byte
// record from 444. Slice 4 has its id at byte 159, its start at 476 and its size at 480. Starts
// count cylinders, but sizes count sectors.
void slice(std::vector<uint8_t> &b, unsigned int i, uint8_t id, uint32_t start_cylinder, uint32_t sectors) {
    b[142 + 4 * i + 1] = id;
    be32(b, 444 + 8 * i, start_cylinder);
    be32(b, 444 + 8 * i + 4, sectors);
}

// 16 heads, 63 sectors: a cylinder is 1008 sectors.
std::vector<uint8_t> crafted_label(size_t size) {
    std::vector<uint8_t> disk(size, 0);
    // Heads and sectors have to be right for the starts to make sense: 16 * 63 = 1008 sectors turn
    // a cylinder number into an offset.
    be16(disk, 436, 16);
    be16(disk, 438, 63);
    be16(disk, 508, 0xDABE);
    slice(disk, 0, 0x83, 1, 1008);    // Linux, with an ext2 superblock
    slice(disk, 1, 0x82, 2, 1008);    // swap without a header: its check fails
    slice(disk, 2, 5, 0, 10 * 1008);  // whole disk: skipped
    slice(disk, 3, 0, 3, 1008);       // no id: skipped
    slice(disk, 4, 0x07, 9000, 1008); // beyond 4 GiB
    // The superblock lies 1024 bytes into the slice that starts at cylinder 1: 516096 + 1024 =
    // 517120.
    const size_t sb = 1008 * 512 + 1024;
    // The labels of 512 and 4096 bytes end here; writing the superblock would run past the end of
    // the vector.
    if (size < sb + 1024)
        return disk;
    // The block size field is left at zero, which means 1024-byte blocks. 500 of them take 1000
    // sectors and fit in the slice's 1008.
    le32(disk, sb + 4, 500);
    le32(disk, sb + 32, 8192);
    disk[sb + 56] = 0x53;
    disk[sb + 57] = 0xEF;
    disk[sb + 58] = 1;
    memcpy(&disk[sb + 120], "sunext2", 7);
    return disk;
}

// Sun slices are numbered from 0. An empty list or an unknown number gives null, which the tests
// use to show that a slice was skipped.
const partition_t *find_order(const list_part_t *list, unsigned int order) {
    for (; list != nullptr; list = list->next)
        if (list->part->order == order)
            return list->part;
    return nullptr;
}

TEST(PartSun, ReadsTheLabel) {
    // Four cylinders hold the slices at cylinders 1 and 2 in full; slice 4 starts far past the end
    // of the disk and is listed all the same.
    disk_t *disk = memdisk_new(crafted_label(4 * 1008 * 512));
    disk->arch = &arch_sun;
    list_part_t *list = read_part_sun(disk, 0, 0);
    ASSERT_NE(list, nullptr);
    const partition_t *linux_slice = find_order(list, 0);
    const partition_t *swap = find_order(list, 1);
    const partition_t *far = find_order(list, 4);
    ASSERT_TRUE(linux_slice && swap && far);
    // Skipped slices leave gaps in the numbers: slice 4 keeps order 4 and does not move up to 2.
    EXPECT_EQ(find_order(list, 2), nullptr);
    EXPECT_EQ(find_order(list, 3), nullptr);
    EXPECT_EQ(linux_slice->part_offset, 1008u * 512);
    EXPECT_EQ(linux_slice->upart_type, UP_EXT2);
    EXPECT_STREQ(linux_slice->fsname, "sunext2");
    // A failed check does not drop the slice; it only leaves its kind unknown.
    EXPECT_EQ(swap->upart_type, UP_UNK);
    // A slice past 4 GiB keeps its true offset.
    EXPECT_EQ(far->part_offset, 9000ULL * 1008 * 512);
    EXPECT_STREQ(arch_sun.get_partition_typename(linux_slice), "Linux native");
    part_free_list(list);
    disk->clean(disk);
}

TEST(PartSun, RefusedLabels) {
    std::vector<uint8_t> bad = crafted_label(4096);
    // Byte 508 is the high byte of the signature, so 0xDABE becomes 0x00BE.
    bad[508] = 0;
    disk_t *disk = memdisk_new(bad);
    EXPECT_EQ(read_part_sun(disk, 0, 0), nullptr);
    EXPECT_STREQ(intr_buffer_screen[0], "Bad SUN partition");
    disk->clean(disk);
    disk_t *tiny = memdisk_new(std::vector<uint8_t>(100, 0));
    EXPECT_EQ(read_part_sun(tiny, 0, 0), nullptr);
    EXPECT_STREQ(intr_buffer_screen[1], "Partition: Read error");
    tiny->clean(tiny);
    // The label itself is valid here; it is refused because a 256-byte sector cannot hold its 512
    // bytes.
    disk_t *small_sectors = memdisk_new(crafted_label(4096), 256);
    EXPECT_EQ(read_part_sun(small_sectors, 0, 0), nullptr);
    small_sectors->clean(small_sectors);
}

TEST(PartSun, OrderGeometryAndSlots) {
    disk_t *disk = memdisk_new_size(10 * 1008 * 512);
    list_part_t *list = nullptr;
    for (uint64_t i = 0; i < 3; i++) {
        partition_t *p = partition_new(&arch_sun);
        // Three partitions of one cylinder each, at cylinders 1, 2 and 3.
        p->part_offset = (i + 1) * 1008 * 512;
        p->part_size = 1008 * 512;
        p->status = STATUS_PRIM;
        int err = 0;
        list = insert_new_partition(list, p, 0, &err);
    }
    // Slot 2 is reserved for the whole disk, so the numbering of the three partitions jumps from 1
    // to 3. The added record becomes the new head, so the result must be kept.
    list = arch_sun.init_part_order(disk, list);
    ASSERT_NE(list, nullptr);
    // The whole-disk record of order 2 comes first, then 0, 1, 3.
    EXPECT_EQ(list->part->order, 2u);
    EXPECT_EQ(list->part->part_type_sun, 5u);
    EXPECT_EQ(list->next->part->order, 0u);
    EXPECT_EQ(list->next->next->part->order, 1u);
    EXPECT_EQ(list->next->next->next->part->order, 3u);
    part_free_list(list);

    // 512 bytes are enough, since the geometry is taken from the label alone.
    std::vector<uint8_t> label = crafted_label(512);
    CHSgeometry_t geom{};
    EXPECT_EQ(get_geometry_from_sunmbr(label.data(), 0, &geom), 0);
    EXPECT_EQ(geom.heads_per_cylinder, 16u);
    EXPECT_EQ(geom.sectors_per_head, 63u);

    partition_t *p = partition_new(&arch_sun);
    // A new partition has no known type until set_part_type accepts one.
    EXPECT_FALSE(arch_sun.is_part_known(p));
    EXPECT_EQ(arch_sun.set_part_type(p, 0xFD), 0);
    EXPECT_STREQ(arch_sun.get_partition_typename(p), "Linux raid autodetect");
    EXPECT_TRUE(arch_sun.is_part_known(p));
    free(p);
    disk->clean(disk);
}

TEST(PartSun, CliAdderEndsAtTheLastSectorOfItsCylinder) {
    disk_t *disk = memdisk_new_size(10 * 1008 * 512);
    // The command gives cylinders, so the disk needs a geometry before the adder can turn them
    // into offsets.
    disk->geom.cylinders = 10;
    disk->geom.heads_per_cylinder = 16;
    disk->geom.sectors_per_head = 63;
    char command[] = "c,2,C,4,T,83";
    char *cmd = command;
    list_part_t *list = add_partition_sun_cli(disk, nullptr, &cmd);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->part->part_offset, 2u * 1008 * 512);
    // Both ends are included: cylinders 2 to 4 are three cylinders, or 1548288 bytes. The type is
    // read as hexadecimal.
    EXPECT_EQ(list->part->part_size, 3u * 1008 * 512);
    EXPECT_EQ(list->part->part_type_sun, 0x83u);
    EXPECT_EQ(list->part->status, STATUS_PRIM);
    part_free_list(list);
    disk->clean(disk);
}

// The handler's init_structure is init_structure_sun: overlapping pairs are deleted, the
// others primary, unless the disk's own handler refuses that table.
TEST(PartSun, InitStructureLeavesOutOverlapsAndFollowsTheDisksHandler) {
    EXPECT_EQ(arch_sun.init_structure, &init_structure_sun);
    disk_t *disk = memdisk_new_size(20 * 1008 * 512);
    struct {
        const arch_fnct_t *disk_arch;
        // In the first case {1, 2} covers cylinders 1 and 2 and {2, 2} covers 2 and 3, so they
        // share cylinder 2, while {5, 1} is apart from both.
        std::vector<std::pair<uint64_t, uint64_t>> places; // cylinder, cylinders
        // Expected statuses follow the list's order, which matches the places because these are
        // given by rising cylinder.
        std::vector<status_type_t> statuses;
    } cases[] = {
        {&arch_sun, {{1, 2}, {2, 2}, {5, 1}}, {STATUS_DELETED, STATUS_DELETED, STATUS_PRIM}},
        {&arch_sun, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, std::vector<status_type_t>(5, STATUS_PRIM)},
        // The MBR handler allows four primaries: five are all deleted.
        {&arch_i386, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, std::vector<status_type_t>(5, STATUS_DELETED)},
        {&arch_i386, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}, std::vector<status_type_t>(4, STATUS_PRIM)},
    };
    for (const auto &c : cases) {
        // Only the disk's handler changes between cases; the partitions are made with arch_sun
        // each time.
        disk->arch = c.disk_arch;
        list_part_t *list = nullptr;
        for (const auto &[cyl, n] : c.places) {
            partition_t *p = partition_new(&arch_sun);
            p->part_offset = cyl * 1008 * 512;
            p->part_size = n * 1008 * 512;
            int err = 0;
            list = insert_new_partition(list, p, 0, &err);
        }
        // The function is called by name because disk->arch is the MBR handler in the last two
        // cases.
        init_structure_sun(disk, list, 0);
        std::vector<status_type_t> got;
        for (const list_part_t *e = list; e != nullptr; e = e->next)
            got.push_back(e->part->status);
        EXPECT_EQ(got, c.statuses) << c.disk_arch->part_name << " " << c.places.size();
        part_free_list(list);
    }
    // One disk serves all the cases, so it is released only after the loop.
    disk->clean(disk);
}

}  // namespace
