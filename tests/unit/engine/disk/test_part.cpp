// Partition records, ordered lists, the overlap test, the head-count guess and the
// partition line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "core/intrf.h"
#include "disk/log_part.h"
#include "logcapture.h"
#include "table/partnone.h"

namespace {

// A handler of our own with a type name for MBR type 0x07 only, and one with neither a
// name nor a type code.
const char *test_typename(const partition_t *partition)
{
    // Null for any other code makes the partition line fall back to the numeric type, which the
    // tests with 0x83 depend on.
    return partition->part_type_i386 == 0x07 ? "HPFS - NTFS" : nullptr;
}
unsigned int test_part_type(const partition_t *partition) { return partition->part_type_i386; }

// Builds a table handler with chosen gaps: a false flag leaves that callback null, and so does the
// memset for every member not set here. The option string matters as well, since is_part_linux
// goes by it. Partitions keep a pointer to their handler, so the returned copy must be stored
// somewhere that outlives them.
arch_fnct_t make_arch(const char *option, bool name, bool type)
{
    arch_fnct_t a;
    std::memset(&a, 0, sizeof(a));
    a.part_name = "Test";
    a.part_name_option = option;
    a.get_partition_typename = name ? test_typename : nullptr;
    a.get_part_type = type ? test_part_type : nullptr;
    return a;
}
// Defined at namespace scope so that their addresses stay valid for every partition in these
// tests.
const arch_fnct_t arch_test = make_arch("partition_i386", true, true);
const arch_fnct_t arch_bare = make_arch("partition_bare", false, false);

constexpr uint64_t S = 512;

// Takes sectors and stores bytes. The record starts out deleted and of unknown kind, and the
// caller owns it until a list takes it over.
partition_t *part(uint64_t offset_sectors, uint64_t size_sectors)
{
    partition_t *p = partition_new(&arch_test);
    p->part_offset = offset_sectors * S;
    p->part_size = size_sectors * S;
    return p;
}

// Returns offset and size in sectors, and on the way checks that every prev pointer matches the
// element just passed and that nothing is marked for removal. A broken back link is therefore
// reported even when the order is right.
std::vector<std::pair<uint64_t, uint64_t>> order_of(const list_part_t *list)
{
    std::vector<std::pair<uint64_t, uint64_t>> v;
    const list_part_t *prev = nullptr;
    for (; list != nullptr; prev = list, list = list->next) {
        EXPECT_EQ(list->prev, prev);
        EXPECT_EQ(list->to_be_removed, 0);
        v.emplace_back(list->part->part_offset / S, list->part->part_size / S);
    }
    return v;
}

using pairs = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(Partition, NewAndReset)
{
    partition_t *p = partition_new(&arch_test);
    EXPECT_EQ(p->part_type_sun, 255u);
    EXPECT_EQ(p->part_type_mac, 8u);
    EXPECT_EQ(p->order, 255u);
    EXPECT_EQ(p->status, STATUS_DELETED);
    EXPECT_EQ(p->upart_type, UP_UNK);
    EXPECT_EQ(p->errcode, BAD_NOERR);
    EXPECT_EQ(p->arch, &arch_test);
    EXPECT_EQ(p->fsname[0], '\0');
    EXPECT_EQ(p->part_size, 0u);

    // Every field is moved away from its starting value first, so the checks after the reset can
    // tell what was cleared and what was kept.
    p->part_offset = 4096;
    p->part_size = 999;
    p->part_type_humax = 7;
    p->part_type_i386 = 0x83;
    p->sb_offset = 6144;
    p->upart_type = UP_FAT32;
    p->status = STATUS_PRIM;
    std::strcpy(p->fsname, "LABEL");
    partition_reset(p, &arch_none);
    // The offset and part_type_humax survive a reset, while the size, the other types changed
    // here, the status and the name return to their starting values. Code that reuses a record for
    // another position has to set the offset itself.
    EXPECT_EQ(p->part_offset, 4096u);
    EXPECT_EQ(p->part_type_humax, 7u);
    EXPECT_EQ(p->part_size, 0u);
    EXPECT_EQ(p->part_type_i386, 0u);
    EXPECT_EQ(p->sb_offset, 0u);
    EXPECT_EQ(p->upart_type, UP_UNK);
    EXPECT_EQ(p->status, STATUS_DELETED);
    EXPECT_EQ(p->part_type_mac, 8u);
    EXPECT_EQ(p->fsname[0], '\0');
    EXPECT_EQ(p->arch, &arch_none);

    // Left uninitialised on purpose of the check: memcmp covers the entire record, so the copy has
    // to fill all of it.
    partition_t copy;
    dup_partition_t(&copy, p);
    EXPECT_EQ(std::memcmp(&copy, p, sizeof(copy)), 0);
    free(p);
}

TEST(InsertNewPartition, OrderedByOffsetThenSize)
{
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int err = -1;
    list_part_t *list = insert_new_partition(nullptr, part(2048, 10), 0, &err);
    EXPECT_EQ(err, 0);
    // The new entry goes before the current head, so the returned pointer has to be kept. The next
    // one has the same offset but a smaller size and goes in front again.
    list = insert_new_partition(list, part(1024, 20), 0, &err);
    list = insert_new_partition(list, part(1024, 10), 0, &err);
    list = insert_new_partition(list, part(4096, 1), 0, &err);
    list = insert_new_partition(list, part(3000, 5), 0, &err);
    EXPECT_EQ(order_of(list), (pairs{{1024, 10}, {1024, 20}, {2048, 10}, {3000, 5}, {4096, 1}}));
    part_free_list(list);
}

TEST(InsertNewPartition, EqualEntriesMerge)
{
    int err = 0;
    partition_t *first = part(2048, 100);
    first->status = STATUS_DELETED;
    first->upart_type = UP_NTFS;
    list_part_t *list = insert_new_partition(nullptr, first, 0, &err);
    partition_t *dup = part(2048, 100);
    dup->status = STATUS_PRIM;
    // The new record has no known kind, which matches the listed UP_NTFS. An error value of 1
    // means that it was merged and not stored, so the caller still owns it and frees it below.
    list_part_t *same = insert_new_partition(list, dup, 0, &err);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(same, list);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(list->part, first);
    EXPECT_EQ(first->status, STATUS_PRIM) << "a deleted entry takes the new status";
    free(dup);

    // A listed entry in use keeps its status; the same kind merges too.
    partition_t *again = part(2048, 100);
    again->status = STATUS_LOG;
    again->upart_type = UP_NTFS;
    // The result can be ignored here because a merge leaves the head unchanged.
    insert_new_partition(list, again, 0, &err);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(first->status, STATUS_PRIM);
    free(again);

    // Another kind (not UP_UNK) or another table type makes a new entry, before the old.
    partition_t *other_kind = part(2048, 100);
    other_kind->upart_type = UP_FAT32;
    // Offset and size are equal, but UP_FAT32 conflicts with UP_NTFS, so the list takes ownership
    // of this record and it becomes the new head.
    list = insert_new_partition(list, other_kind, 0, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(list->part, other_kind);
    partition_t *other_type = part(2048, 100);
    other_type->part_type_i386 = 0x07;
    list = insert_new_partition(list, other_type, 0, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(list->part, other_type);
    EXPECT_EQ(order_of(list).size(), 3u);
    part_free_list(list);
}

TEST(InsertNewPartition, ForceInsertOrdersBySuperblockOffset)
{
    int err = 0;
    // All three records share offset, size and type. The third argument of 1 keeps them as
    // separate entries, and sb_offset then decides the order: the record without one goes before
    // 3072, and 6144 goes last.
    partition_t *a = part(2048, 100);
    a->sb_offset = 3072;
    list_part_t *list = insert_new_partition(nullptr, a, 1, &err);
    partition_t *smaller = part(2048, 100);
    list = insert_new_partition(list, smaller, 1, &err);
    EXPECT_EQ(err, 0);
    partition_t *larger = part(2048, 100);
    larger->sb_offset = 6144;
    list = insert_new_partition(list, larger, 1, &err);
    ASSERT_EQ(order_of(list).size(), 3u);
    EXPECT_EQ(list->part, smaller);
    EXPECT_EQ(list->next->part, a);
    EXPECT_EQ(list->next->next->part, larger);
    part_free_list(list);
}

TEST(PartitionLists, SortedCopyAndSort)
{
    int err = 0;
    list_part_t *list = nullptr;
    // Keeps its deleted status, so it must be missing from the sorted copy although it stays in
    // the source list.
    partition_t *deleted = part(10, 10);
    list = insert_new_partition(list, deleted, 0, &err);
    for (uint64_t off : {300, 100, 200}) {
        partition_t *p = part(off, 10);
        p->status = STATUS_PRIM;
        list = insert_new_partition(list, p, 0, &err);
    }
    list_part_t *sorted = gen_sorted_partition_list(list);
    EXPECT_EQ(order_of(sorted), (pairs{{100, 10}, {200, 10}, {300, 10}}));
    // The copy shares its partitions with the original list, so only the list elements are freed.
    // Freeing the partitions too would leave the original with dangling pointers and free them
    // twice at the end.
    part_free_list_only(sorted);

    // sort_partition_list merges duplicates of an unsorted list and frees them.
    list_part_t *raw = element_new(part(50, 1));
    // The elements are linked by hand, in both directions, because insert_new_partition would sort
    // and merge them right away.
    raw->next = element_new(part(20, 1));
    raw->next->prev = raw;
    raw->next->next = element_new(part(50, 1));
    raw->next->next->prev = raw->next;
    // The order 50, 20, 50 becomes 20, 50. The head changes, so the old pointer must not be used
    // after this call.
    raw = sort_partition_list(raw);
    EXPECT_EQ(order_of(raw), (pairs{{20, 1}, {50, 1}}));
    part_free_list(raw);
    part_free_list(list);
}

TEST(IsPartOverlapping, NeighboursAndLogicalRoom)
{
    struct P {
        uint64_t off, size;
        status_type_t status;
    };
    // The first partition covers sectors 63 to 162, so 163 is the first free one. A logical
    // partition starting there is a conflict after a primary or another logical one, but not after
    // the extended partition that contains it.
    const struct {
        std::vector<P> parts;
        int expected;
    } cases[] = {
        {{}, 0},
        {{{63, 100, STATUS_PRIM}}, 0},
        {{{63, 100, STATUS_PRIM}, {163, 50, STATUS_LOG}}, 1},          // no room for the EBR
        {{{63, 100, STATUS_PRIM}, {164, 50, STATUS_LOG}}, 0},          // one free sector
        {{{63, 100, STATUS_PRIM}, {163, 50, STATUS_PRIM}}, 0},         // touching primaries
        {{{63, 100, STATUS_PRIM}, {162, 50, STATUS_PRIM}}, 1},         // overlap
        {{{63, 100, STATUS_EXT}, {163, 50, STATUS_LOG}}, 0},
        {{{63, 100, STATUS_LOG}, {163, 50, STATUS_LOG}}, 1},
        {{{63, 100, STATUS_PRIM_BOOT}, {163, 50, STATUS_LOG}}, 1},
    };
    for (const auto &c : cases) {
        list_part_t *list = nullptr;
        int err = 0;
        for (const P &p : c.parts) {
            partition_t *x = part(p.off, p.size);
            x->status = p.status;
            // Inserted with the force flag, so no entry is merged away and the test sees as many
            // partitions as the case lists.
            list = insert_new_partition(list, x, 1, &err);
        }
        EXPECT_EQ(is_part_overlapping(list), c.expected) << c.parts.size();
        part_free_list(list);
    }
}

TEST(IsPartLinux, ByTheHandlersOwnType)
{
    partition_t *p = part(0, 1);
    p->part_type_i386 = 0x83;
    EXPECT_EQ(is_part_linux(p), 1);
    p->part_type_i386 = 0x07;
    EXPECT_EQ(is_part_linux(p), 0);
    p->part_type_i386 = 0x83;
    p->arch = &arch_none;
    // The code is still 0x83, but arch_none names no table whose type field could be consulted, so
    // the answer is no.
    EXPECT_EQ(is_part_linux(p), 0);
    // This handler has no callbacks, so the answer must come from the option string, which selects
    // the field to look at.
    const arch_fnct_t sun = make_arch("partition_sun", false, false);
    p->arch = &sun;
    p->part_type_sun = 0x83;
    EXPECT_EQ(is_part_linux(p), 1);
    const arch_fnct_t mac = make_arch("partition_mac", false, false);
    p->arch = &mac;
    // part_type_i386 and part_type_sun both still hold 0x83 here, which shows that the fields of
    // other tables are ignored.
    EXPECT_EQ(is_part_linux(p), 0);
    p->part_type_mac = 0x83;
    EXPECT_EQ(is_part_linux(p), 1);
    free(p);
}

// Zeroes the record and lets init_disk set its defaults before the geometry and unit go in; in the
// reverse order those values could be lost. The record owns nothing the tests need to release.
disk_t line_disk(int unit)
{
    disk_t d;
    std::memset(&d, 0, sizeof(d));
    init_disk(&d);
    d.sector_size = 512;
    d.geom.heads_per_cylinder = 255;
    d.geom.sectors_per_head = 63;
    d.geom.cylinders = 100;
    d.unit = unit;
    return d;
}

TEST(AffPartAux, LinesInBothUnits)
{
    disk_t chs = line_disk(DISK_UNIT_CHS);
    disk_t lba = line_disk(DISK_UNIT_LBA);
    // Sector 2048 is 32 tracks of 63 plus 32, so head 32, sector 33. The last sector is 2048 +
    // 204800 - 1 = 206847: 12 cylinders of 16065 leave 14067, which is 223 tracks plus 18, so 12
    // 223 19.
    partition_t *p = part(2048, 204800);
    p->order = 1;
    p->status = STATUS_PRIM;
    p->part_type_i386 = 0x07;
    EXPECT_STREQ(aff_part_aux(3, &chs, p),
                 " 1 P HPFS - NTFS              0  32 33    12 223 19     204800");
    // Order "%2u ", status, type " %-20s ", then " %10llu %10llu " and "%10llu".
    const std::string lba_line = std::string(" 1 ") + "P" + " HPFS - NTFS          " +
                                 "       2048     206847 " + "    204800";
    EXPECT_EQ(aff_part_aux(3, &lba, p), lba_line);
    std::strcpy(p->partname, "Basic data");
    std::strcpy(p->fsname, "DATA");
    EXPECT_EQ(aff_part_aux(3, &lba, p), lba_line + " [Basic data] [DATA]");
    // Cleared so that the lines below end with the file system name alone.
    p->partname[0] = '\0';

    // Without the order flag, without the status flag, type codes and unknown types.
    p->part_type_i386 = 0x83;
    // In the first argument bit 2 turns on the status letter and bit 1 the entry number. The
    // handler has no name for 0x83, so the type is shown as a hexadecimal code.
    EXPECT_STREQ(aff_part_aux(2, &lba, p), "P Sys=83                      2048     206847     204800 [DATA]");
    // Without the status flag its column stays as a blank, which keeps the following columns
    // aligned.
    EXPECT_STREQ(aff_part_aux(1, &lba, p), " 1   Sys=83                      2048     206847     204800 [DATA]");
    // With neither a name nor a type code from the handler, the column reads Unknown.
    p->arch = &arch_bare;
    p->status = STATUS_LOG;
    EXPECT_STREQ(aff_part_aux(3, &lba, p), " 1 L Unknown                     2048     206847     204800 [DATA]");

    // No entry number and deleted: blanks for both; an EBR link shows its letter.
    p->order = 255;
    p->status = STATUS_DELETED;
    EXPECT_EQ(std::string(aff_part_aux(3, &lba, p)).substr(0, 5), "     ");
    // The entry has a number again, yet the line for an EBR link leaves that column blank.
    p->order = 3;
    p->status = STATUS_EXT_IN_EXT;
    EXPECT_EQ(std::string(aff_part_aux(3, &lba, p)).substr(0, 5), "   X ");
    // A value without a letter prints a blank status, while the entry number is shown as usual.
    p->status = (status_type_t)7;
    EXPECT_EQ(std::string(aff_part_aux(3, &lba, p)).substr(0, 5), " 3   ");
    free(p);
}

TEST(AffPartAux, CutAt199AndNoHandler)
{
    disk_t lba = line_disk(DISK_UNIT_LBA);
    partition_t *p = part(63, 1000);
    // The fixed columns take 59 characters and the first bracketed name 130, which makes 189. The
    // second name would bring the line to 319, so the limit of 199 falls inside it.
    std::memset(p->partname, 'p', 127);
    std::memset(p->fsname, 'f', 127);
    const std::string line = aff_part_aux(3, &lba, p);
    EXPECT_EQ(line.size(), 199u);
    EXPECT_EQ(line.substr(0, 64), std::string(aff_part_aux(3, &lba, p)).substr(0, 64));

    // A partition without a handler gives an empty line and a log message instead of a null
    // dereference.
    p->arch = nullptr;
    LogCapture log;
    EXPECT_STREQ(aff_part_aux(3, &lba, p), "");
    EXPECT_EQ(log.text(), "BUG: No arch for a partition\n");
    free(p);
}

TEST(LogPartition, LineInfoAndScreenBuffer)
{
    disk_t chs = line_disk(DISK_UNIT_CHS);
    partition_t *p = part(2048, 204800);
    p->order = 1;
    p->status = STATUS_PRIM;
    p->part_type_i386 = 0x07;
    // The info text gets a second line in the log, followed by the size: 204800 * 512 = 104857600
    // bytes, which is 104 MB or 100 MiB.
    std::strcpy(p->info, "NTFS, blocksize=4096");
    LogCapture log;
    log_partition(&chs, p);
    EXPECT_EQ(log.text(), " 1 P HPFS - NTFS              0  32 33    12 223 19     204800\n"
                          "     NTFS, blocksize=4096, 104 MB / 100 MiB\n");
    // The screen buffer and its line counter are global, so they are reset to make this line land
    // at index 0 with a count of 1.
    screen_buffer_reset();
    aff_part_buffer(3, &chs, p);
    EXPECT_STREQ(intr_buffer_screen[0], " 1 P HPFS - NTFS              0  32 33    12 223 19     204800");
    EXPECT_EQ(intr_nbr_line, 1);
    free(p);
}

TEST(GetGeometryFromListPart, BestHeadCount)
{
    disk_t d = line_disk(DISK_UNIT_CHS);
    // Differs from the expected 240, so the test can tell the guess from the disk's own value and
    // see that the latter is left alone.
    d.geom.heads_per_cylinder = 16;
    int err = 0;
    // Starts at head 1 sector 1; ends on the last head of a 240-head cylinder (which is
    // also the last head for 8 and 16 heads; the later candidate wins the tie).
    list_part_t *list = insert_new_partition(nullptr, part(63, 63 * 240 - 63), 0, &err);
    LogCapture log;
    EXPECT_EQ(get_geometry_from_list_part(&d, list, 0), 240u);
    EXPECT_EQ(d.geom.heads_per_cylinder, 16u) << "the disk itself is not changed";
    EXPECT_NE(log.text().find("get_geometry_from_list_part_aux head=240 nbr=2\n"), std::string::npos);
    // With 255 heads just the start fits. The end does not, since sector 15119 is then on head 239
    // and not on the last head, 254.
    EXPECT_NE(log.text().find("get_geometry_from_list_part_aux head=255 nbr=1\n"), std::string::npos);
    part_free_list(list);

    // No partition starts on a track: 255.
    list = insert_new_partition(nullptr, part(100, 50), 0, &err);
    EXPECT_EQ(get_geometry_from_list_part(&d, list, 0), 255u);
    part_free_list(list);
}

TEST(PartitionStatus, Letters)
{
    partition_t *p = part(0, 1);
    // Indexed by the numeric status, so this string fixes the order of the enumeration: inserting
    // a value in the middle would shift the letters and fail the loop.
    const char letters[] = "DP*LEX";
    for (int s = 0; s <= 5; s++) {
        p->status = (status_type_t)s;
        EXPECT_EQ(get_partition_status(p), letters[s]);
    }
    // The first value past the known ones gives a blank.
    p->status = (status_type_t)6;
    EXPECT_EQ(get_partition_status(p), ' ');
    free(p);
}

} // namespace
