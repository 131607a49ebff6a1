// The in-memory test disk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memdisk.h"

namespace {

// Runs reads and writes against a disk held in memory and compares the results with a known byte
// pattern. The tests cover short transfers at the end, sectors set to fail and the read-only
// switch, along with the counters that the disk keeps of its calls and bytes. Each test creates
// its own disk and releases it through clean.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // The shifted term tells sectors apart. Since 512 * 31 is 62 * 256, the product alone would
    // repeat in every sector; with the shift, byte 0 is 0 and byte 512 is 1.
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    return v;
}

TEST(MemDisk, ReadsCountsAndEnd) {
    // 4196 bytes are eight full sectors and 100 bytes more, so the end does not fall on a sector
    // boundary.
    const std::vector<uint8_t> bytes = pattern(4096 + 100);
    disk_t *disk = memdisk_new(bytes, 512);
    EXPECT_EQ(disk->disk_size, bytes.size());
    EXPECT_EQ(disk->sector_size, 512u);
    std::vector<uint8_t> buf(1024, 0xEE);
    EXPECT_EQ(disk->pread(disk, buf.data(), 1000, 7), 1000);
    EXPECT_EQ(memcmp(buf.data(), bytes.data() + 7, 1000), 0);
    // Short read at the end, the rest zero-filled; nothing past the end.
    EXPECT_EQ(disk->pread(disk, buf.data(), 1024, 4096), 100);
    EXPECT_EQ(memcmp(buf.data(), bytes.data() + 4096, 100), 0);
    EXPECT_EQ(buf[100], 0);
    EXPECT_EQ(disk->pread(disk, buf.data(), 512, 8192), 0);
    const memdisk_state *st = memdisk_of(disk);
    EXPECT_EQ(st->read_calls, 3u);
    // Counts the bytes requested, 2536 in all, although the three reads delivered 1100.
    EXPECT_EQ(st->read_bytes, 1000u + 1024u + 512u);
    // The record's offset moves every position.
    disk->offset = 512;
    EXPECT_EQ(disk->pread(disk, buf.data(), 16, 0), 16);
    EXPECT_EQ(memcmp(buf.data(), bytes.data() + 512, 16), 0);
    disk->clean(disk);
}

TEST(MemDisk, FailedSectors) {
    const std::vector<uint8_t> bytes = pattern(8 * 4096);
    disk_t *disk = memdisk_new(bytes, 4096);
    // With 4096-byte sectors, sector 3 covers bytes 12288 to 16383. A short read from 8202
    // therefore delivers 12288 - 8202 = 4086 bytes.
    memdisk_fail_sector(disk, 3);
    std::vector<uint8_t> buf(3 * 4096, 0xEE);
    struct Case {
        memdisk_fail_mode mode;
        uint64_t offset;
        uint32_t count;
        int expected;
    } cases[] = {
        {MEMDISK_FAIL_WHOLE, 0, 3 * 4096, 3 * 4096},      // ends just before sector 3
        {MEMDISK_FAIL_WHOLE, 2 * 4096, 2 * 4096, -1},     // touches it
        {MEMDISK_FAIL_WHOLE, 3 * 4096 + 4095, 1, -1},     // its last byte
        {MEMDISK_FAIL_SHORT, 2 * 4096 + 10, 8192, 4086},  // the bytes before it
        {MEMDISK_FAIL_SHORT, 3 * 4096, 512, -1},          // starts inside it
        {MEMDISK_FAIL_SHORT, 4 * 4096, 4096, 4096},       // past it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        memdisk_set_fail_mode(disk, c.mode);
        EXPECT_EQ(disk->pread(disk, buf.data(), c.count, c.offset), c.expected);
        // A failed read returns -1, which would become a huge length in memcmp.
        if (c.expected > 0) {
            EXPECT_EQ(memcmp(buf.data(), bytes.data() + c.offset, c.expected), 0);
        }
    }
    memdisk_clear_failures(disk);
    // Sectors 2 and 3 together, a range that failed as a whole in the loop, can be read again.
    EXPECT_EQ(disk->pread(disk, buf.data(), 8192, 2 * 4096), 8192);
    disk->clean(disk);
}

TEST(MemDisk, WritesAndReadOnlyMode) {
    disk_t *disk = memdisk_new_size(2048, 512, true);
    // The size is 8 with the closing zero, which is written and read back too, so the string
    // comparison below is valid.
    const char data[] = "written";
    EXPECT_EQ(disk->pwrite(disk, data, sizeof(data), 100), -1);
    EXPECT_EQ(disk->write_used, 0);
    EXPECT_EQ(disk->access_mode & DISK_MODE_RDWR, 0);
    memdisk_set_read_only(disk, false);
    EXPECT_EQ(disk->pwrite(disk, data, sizeof(data), 100), static_cast<int>(sizeof(data)));
    EXPECT_EQ(disk->write_used, 1);
    // Bytes 2044 to 2047 are the last four of the disk, so 4 of the 8 are stored.
    EXPECT_EQ(disk->pwrite(disk, data, sizeof(data), 2044), 4); // cut at the end
    char back[sizeof(data)];
    EXPECT_EQ(disk->pread(disk, back, sizeof(back), 100), static_cast<int>(sizeof(back)));
    EXPECT_STREQ(back, "written");
    // 8 + 4 = 12 bytes. The write refused in read-only mode is not counted.
    EXPECT_EQ(memdisk_of(disk)->write_bytes, sizeof(data) + 4);
    EXPECT_EQ(disk->sync(disk), 0);
    EXPECT_NE(std::strstr(disk->description(disk), "2048"), nullptr);
    disk->clean(disk);
}

} // namespace
