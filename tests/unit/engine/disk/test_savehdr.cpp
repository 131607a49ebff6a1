// The header file, the partition-table backup file, the version texts and the
// command-text leftovers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "table/adv.h"
#include "table/chgtype.h"
#include "disk/ewf.h"
#include "disk/fnctdsk.h"
#include "core/intrfn.h"
#include "logcapture.h"
#include "memdisk.h"
#include "core/misc.h"
#include "table/partmac.h"
#include "table/partnone.h"
#include "disk/savehdr.h"

namespace {

// Runs the test body in a fresh working directory.
class InTempDir : public ::testing::Test {
protected:
    // The working directory belongs to the whole process, so the old one is kept for TearDown. The
    // engine's relative names header.log and backup.log then land in dir_.
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // TearDown runs before the fixture's members are destroyed, so the process has left the
    // directory by the time dir_ goes away.
    void TearDown() override { std::filesystem::current_path(old_); }
    std::string file(const std::string &name) const { return EngineTempDir::read(dir_.path(name)); }
    void write(const std::string &name, const std::string &text) const { EngineTempDir::write(dir_.path(name), text); }
    EngineTempDir dir_;
    std::filesystem::path old_;
};

std::vector<uint8_t> patterned(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return v;
}

using SaveHeader = InTempDir;

TEST_F(SaveHeader, AppendsTheTextBlockAndThePartitionStart) {
    disk_t *disk = memdisk_new(patterned(1 << 20));
    disk->geom.heads_per_cylinder = 16;
    disk->geom.sectors_per_head = 63;
    partition_t *p = partition_new(&arch_mac);
    // The start is byte 131072, and the size of 512000 bytes is written to the log as 1000
    // sectors.
    p->part_offset = 2048 * 64;
    p->part_size = 1000 * 512;
    p->order = 3;
    p->status = STATUS_PRIM;
    p->part_type_mac = 0xAF;
    ASSERT_EQ(save_header(disk, p, 0), 0);
    const std::string bytes = file("header.log");
    // One record is a 512-byte text block followed by the partition's first 128 KiB.
    ASSERT_EQ(bytes.size(), 512u + 131072u);
    // Building from c_str() stops at the first zero byte, which keeps the searches below to the
    // text and out of the binary data.
    const std::string first(bytes.c_str());
    EXPECT_NE(first.find("\n 3 P Sys=AF "), std::string::npos) << first;
    EXPECT_NE(first.find("       1000\n"), std::string::npos) << first;
    // The block's last byte is zero, so its text ends within the 512 bytes.
    EXPECT_EQ(bytes[511], '\0');
    EXPECT_EQ(memcmp(bytes.data() + 512, patterned(1 << 20).data() + 2048 * 64, 131072), 0);
    // A partition whose first 128 KiB cannot be read: only the text block, and -1.
    p->part_offset = (1 << 20) - 4096;
    EXPECT_EQ(save_header(disk, p, 0), -1);
    // The file is appended to, so the first record stays and the failed call adds just its
    // 512-byte text block.
    EXPECT_EQ(file("header.log").size(), 2 * 512u + 131072u);
    free(p);
    disk->clean(disk);
}

using PartitionBackup = InTempDir;

TEST_F(PartitionBackup, SavedTablesLoadBack) {
    disk_t *disk = memdisk_new_size(1 << 24);
    disk->arch = &arch_mac;
    list_part_t *list = nullptr;
    // The rows cover a primary, a logical and a deleted entry, in ascending offset order. In the
    // file, offsets and sizes become 512-byte sectors: 1 << 20 is written as 2048 and 1 << 21 as
    // 4096.
    const struct {
        uint64_t offset, size;
        unsigned int type;
        status_type_t status;
        unsigned int order;
    } parts[] = {{1 << 20, 1 << 21, 0xAF, STATUS_PRIM, 1}, {4 << 20, 1 << 20, 0x83, STATUS_LOG, 5},
                 {8 << 20, 1 << 20, 0x82, STATUS_DELETED, 255}};
    for (const auto &d : parts) {
        partition_t *p = partition_new(&arch_mac);
        p->part_offset = d.offset;
        p->part_size = d.size;
        p->part_type_mac = d.type;
        p->status = d.status;
        p->order = d.order;
        int err = 0;
        // The head may change on insertion, so the returned list replaces the old one. The
        // partitions are later released through part_free_list.
        list = insert_new_partition(list, p, 0, &err);
    }
    ASSERT_EQ(partition_save(disk, list, 0), 0);
    // The second save must add another table to backup.log instead of replacing the first, which
    // is why two are expected after loading.
    ASSERT_EQ(partition_save(disk, list, 0), 0);
    const std::string text = file("backup.log");
    EXPECT_NE(text.find(" 1 : start=     2048, size=     4096, Id=AF, P\n"), std::string::npos) << text;
    // Order 255 is written as 0, while the deleted status is kept as the letter D.
    EXPECT_NE(text.find(" 0 : start=    16384, size=     2048, Id=82, D\n"), std::string::npos) << text;
    struct mv_list_head *loaded = partition_load(disk, 0);
    unsigned int tables = 0;
    struct mv_list_head *pos;
    mv_list_for_each(pos, loaded) {
        const backup_disk_t *b = mv_list_entry(pos, backup_disk_t, list);
        tables++;
        EXPECT_STREQ(b->description, disk->description(disk));
        const list_part_t *e = b->list_part;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->part->part_offset, 1u << 20);
        EXPECT_EQ(e->part->part_size, 1u << 21);
        EXPECT_EQ(e->part->part_type_mac, 0xAFu);
        EXPECT_EQ(e->part->status, STATUS_PRIM);
        EXPECT_EQ(e->next->part->status, STATUS_LOG);
        EXPECT_EQ(e->next->part->order, 5u);
        EXPECT_EQ(e->next->next->part->status, STATUS_DELETED);
    }
    // The count is needed because the loop would check nothing, and still pass, on an empty list.
    EXPECT_EQ(tables, 2u);
    // The loaded tables have their own partitions, so they are released separately from the list
    // that was saved.
    free_backup_list(loaded);
    part_free_list(list);
    disk->clean(disk);
}

TEST_F(PartitionBackup, LoadingEndsAtABadLine) {
    // The second table's partition line lacks its status letter. Parsing stops there, so disk two
    // stays in the result but disk three is not reached.
    write("backup.log", "#1577880000 disk one\n"
                        " 1 : start=     2048, size=     4096, Id=83, P\n"
                        "#1577880001 disk two\n"
                        " 2 : start=     8192, size=     4096, Id=83\n"
                        "#1577880002 disk three\n");
    disk_t *disk = memdisk_new_size(1 << 24);
    disk->arch = &arch_mac;
    LogCapture log;
    struct mv_list_head *loaded = partition_load(disk, 0);
    std::vector<std::string> names;
    struct mv_list_head *pos;
    mv_list_for_each(pos, loaded) names.push_back(mv_list_entry(pos, backup_disk_t, list)->description);
    EXPECT_EQ(names, (std::vector<std::string>{"disk one", "disk two"}));
    EXPECT_NE(log.text().find("partition_load: sscanf failed\n"), std::string::npos);
    const backup_disk_t *first = mv_list_entry(loaded->next, backup_disk_t, list);
    // The number after the # is the table's time, and the rest of that line is its description.
    EXPECT_EQ(first->my_time, 1577880000);
    free_backup_list(loaded);
    // A partition line before any table line is not taken.
    write("backup.log", " 1 : start=     2048, size=     4096, Id=83, P\n");
    loaded = partition_load(disk, 0);
    EXPECT_TRUE(mv_list_empty(loaded));
    free_backup_list(loaded);
    std::filesystem::remove(dir_.path("backup.log"));
    loaded = partition_load(disk, 0);
    // A file that cannot be opened yields an empty list rather than null, so the caller iterates
    // over it and frees it as usual.
    EXPECT_TRUE(mv_list_empty(loaded));
    EXPECT_NE(log.text().find("Can't open backup.log file: "), std::string::npos);
    free_backup_list(loaded);
    disk->clean(disk);
}

TEST(VersionTexts, WindowsVersions) {
    OSVERSIONINFOEXA v{};
    v.dwMajorVersion = 10;
    v.dwMinorVersion = 0;
    v.dwBuildNumber = 19045;
    v.wProductType = VER_NT_WORKSTATION;
    EXPECT_STREQ(get_os_from_version(&v, 1), "Windows WorkStation 10.0.19045");
    v.dwMajorVersion = 6;
    v.dwMinorVersion = 1;
    v.dwBuildNumber = 7601;
    v.wServicePackMajor = 1;
    EXPECT_STREQ(get_os_from_version(&v, 1), "Windows 7 (7601) SP1");
    // The same version 6.1 gives a server name once the product type is no longer
    // VER_NT_WORKSTATION.
    v.wProductType = 3;
    EXPECT_STREQ(get_os_from_version(&v, 1), "Windows Server 2008 R2 (7601) SP1");
    // Starting again from zeros drops the service pack and product type, which would otherwise
    // carry over into the next texts.
    v = OSVERSIONINFOEXA{};
    v.dwMajorVersion = 5;
    v.dwMinorVersion = 1;
    v.dwBuildNumber = 2600;
    EXPECT_STREQ(get_os_from_version(&v, 0), "Windows XP");
    v.dwMajorVersion = 4;
    v.dwMinorVersion = 10;
    v.dwBuildNumber = 2222;
    EXPECT_STREQ(get_os_from_version(&v, 0), "Windows 98 SE");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_NE(std::string(get_os()).rfind("Windows", 0), std::string::npos);
    EXPECT_STREQ(mv_ewf_version(), "none");
    EXPECT_STREQ(mv_curses_version(), "None");
    const std::string compiler = get_compiler();
    EXPECT_NE(compiler.find(", "), std::string::npos) << compiler;
    EXPECT_LT(compiler.size(), 100u);
}

TEST(CommandText, NumbersAndTypes) {
    // This is the largest 64-bit value; the letter after it ends the number without spoiling it.
    EXPECT_EQ(atouint64("18446744073709551615x"), 18446744073709551615ULL);
    EXPECT_EQ(atouint64("x1"), 0u);
    char command[] = ",,42,7,abc";
    char *cmd = command;
    // Leading commas are skipped, but the one after the number is left for the next reader, so the
    // cursor stops at ",7,abc".
    EXPECT_EQ(ask_number_cli(&cmd, 1, 10, 50, "Value "), 42u);
    EXPECT_STREQ(cmd, ",7,abc");
    LogCapture log;
    // The 7 lies below the minimum of 10, so the default 1 is returned. The prompt's own arguments
    // are formatted into the log line.
    EXPECT_EQ(ask_number_cli(&cmd, 1, 10, 50, "Value %d ", 3), 1u);
    EXPECT_NE(log.text().find("Value 3 (10-50) :Invalid value\n"), std::string::npos);
    // Without a command text the default comes back as given, even though 9 is outside the range 0
    // to 1.
    EXPECT_EQ(ask_number_cli(nullptr, 9, 0, 1, "x"), 9u);

    disk_t *disk = memdisk_new_size(1 << 20);
    partition_t *p = partition_new(&arch_mac);
    // The type is read as hexadecimal without a prefix, and the following comma is again left in
    // place.
    char type[] = ",af,rest";
    char *t = type;
    change_part_type_cli(disk, p, &t);
    EXPECT_EQ(p->part_type_mac, 0xAFu);
    EXPECT_STREQ(t, ",rest");
    EXPECT_NE(log.text().find("Change partition type:\n"), std::string::npos);
    free(p);
    disk->clean(disk);
}

TEST(CommandText, AdvancedMenuWalksItsWords) {
    disk_t *disk = memdisk_new_size(1 << 20);
    disk->arch = &arch_none;
    LogCapture log;
    char command[] = "1,type,boot,superblock,list,9,copy";
    char *cmd = command;
    EXPECT_EQ(interface_adv(disk, 0, 0, 0, &cmd), 0);
    EXPECT_NE(log.text().find("\nInterface Advanced\n"), std::string::npos);
    // The whole-disk partition has order 255: "1" selects none and ends the walk.
    EXPECT_STREQ(cmd, ",type,boot,superblock,list,9,copy");
    char words[] = "type,addpart,undelete,quit";
    cmd = words;
    interface_adv(disk, 0, 0, 0, &cmd);
    // The walk passes the three words before it but does not consume quit, which stays for the
    // caller to read.
    EXPECT_STREQ(cmd, "quit");
    disk->clean(disk);
}

}  // namespace
