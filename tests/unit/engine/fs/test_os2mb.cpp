// The OS/2 boot manager partition: its test, recover and check on crafted sectors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fs/fat.h"
#include "logcapture.h"
#include "table/parti386.h"
#include "table/partnone.h"
#include "table/test_arch_kit.h"

namespace {

// A boot manager sector: the end mark and "FAT" with five blanks at 54.
Bytes boot_manager() {
    Bytes b(512);
    b.str(3, "APJ&WN").str(54, "FAT     ").u8(510, 0x55).u8(511, 0xAA);
    return b;
}

// 255 heads, 63 sectors; the partition starts at cylinder 1, head 2, sector 3.
constexpr uint64_t start_sector = (1 * 255 + 2) * 63 + 2;

TEST(Os2mb, TestAcceptsAndLogsWhereTheSectorIsOnlyWhenAsked) {
    MemDisk disk(std::vector<uint8_t>(4 * 1024 * 1024));
    Bytes b = boot_manager();
    const auto *fh = (const struct fat_boot_sector *)b.data();
    partition_t *p = partition_new(&arch_i386);
    p->part_offset = start_sector * 512;
    struct {
        int verbose, dump_ind;
        bool where, dump;
    } cases[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 1, true, true}, {2, 1, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "verbose " << c.verbose << " dump " << c.dump_ind);
        LogCapture log;
        EXPECT_EQ(test_OS2MB(disk.get(), fh, p, c.verbose, c.dump_ind), 0);
        const std::string text = log.text();
        EXPECT_EQ(text.find("OS2MB at 1/2/3\n") != std::string::npos, c.where) << text;
        // The dump shows the sector's bytes: "FAT     " sits in the row at 0x30.
        EXPECT_EQ(text.find("0030 ") != std::string::npos, c.dump) << text;
    }
    // The test looks at nothing: any sector passes.
    Bytes zero(512);
    EXPECT_EQ(test_OS2MB(disk.get(), (const struct fat_boot_sector *)zero.data(), p, 0, 0), 0);
    free(p);
}

TEST(Os2mb, RecoverMakesAOneCylinderBootManagerPartition) {
    MemDisk disk(std::vector<uint8_t>(4 * 1024 * 1024));
    partition_t *p = partition_new(&arch_i386);
    p->part_offset = start_sector * 512;
    p->part_size = 12345 * 512;
    strcpy(p->fsname, "old");
    strcpy(p->info, "old info");
    Bytes b = boot_manager();
    LogCapture log;
    ASSERT_EQ(recover_OS2MB(disk.get(), (const struct fat_boot_sector *)b.data(), p, 1, 0), 0);
    EXPECT_NE(log.text().find("OS2MB at 1/2/3\n"), std::string::npos);
    EXPECT_EQ(p->upart_type, UP_OS2MB);
    EXPECT_EQ(p->part_type_i386, (unsigned int)P_OS2MB);
    EXPECT_EQ(p->part_size, 255u * 63 * 512);
    EXPECT_STREQ(p->fsname, "");
    EXPECT_STREQ(p->info, "");

    // Without the end mark, or with another text at 54, nothing is changed.
    for (Bytes bad : {Bytes(boot_manager()).u8(511, 0), Bytes(boot_manager()).str(54, "FAT16   ")}) {
        partition_t *q = partition_new(&arch_i386);
        q->part_size = 512;
        EXPECT_EQ(recover_OS2MB(disk.get(), (const struct fat_boot_sector *)bad.data(), q, 1, 1), 1);
        EXPECT_EQ(q->upart_type, UP_UNK);
        EXPECT_EQ(q->part_size, 512u);
        free(q);
    }
    free(p);
}

TEST(Os2mb, CheckReadsTheFirstSectorOfThePartition) {
    std::vector<uint8_t> bytes((start_sector + 1) * 512);
    Bytes b = boot_manager();
    std::copy(b.b.begin(), b.b.end(), bytes.begin() + start_sector * 512);
    MemDisk disk(bytes);
    partition_t *p = partition_new(&arch_none);
    p->part_offset = start_sector * 512;
    EXPECT_EQ(check_OS2MB(disk.get(), p, 0), 0);
    EXPECT_EQ(p->upart_type, UP_OS2MB);
    p->part_offset = 0;
    p->upart_type = UP_UNK;
    LogCapture log;
    EXPECT_EQ(check_OS2MB(disk.get(), p, 1), 1);
    EXPECT_EQ(p->upart_type, UP_UNK);
    EXPECT_NE(log.text().find("\n\ntest_OS2MB()\n"), std::string::npos);
    free(p);
}

}  // namespace
