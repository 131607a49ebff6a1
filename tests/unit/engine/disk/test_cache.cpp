// The sector cache over the in-memory disk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/hdcache.h"
#include "memdisk.h"

namespace {

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++)
        v[i] = (uint8_t)(i * 7 + (i >> 9));
    return v;
}

class Cache : public ::testing::Test {
protected:
    void make(int mode, size_t size = 1 << 20)
    {
        bytes = pattern(size);
        lower = memdisk_new(bytes);
        st = memdisk_of(lower);
        cache = new_diskcache(lower, mode);
    }
    void TearDown() override
    {
        if (cache != nullptr)
            cache->clean(cache);
    }
    cache_struct *data() { return (cache_struct *)cache->data; }
    std::vector<uint8_t> at(uint64_t offset, size_t count)
    {
        return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count);
    }
    // The disk's bytes now (after writes through the cache).
    std::vector<uint8_t> at_bytes(uint64_t offset, size_t count)
    {
        return std::vector<uint8_t>(st->bytes.begin() + offset, st->bytes.begin() + offset + count);
    }
    std::vector<uint8_t> bytes;
    disk_t *lower = nullptr;
    memdisk_state *st = nullptr;
    disk_t *cache = nullptr;
};

TEST_F(Cache, CopiesTheLowerRecord)
{
    make(6);
    EXPECT_EQ(cache->disk_size, lower->disk_size);
    EXPECT_EQ(cache->sector_size, lower->sector_size);
    EXPECT_EQ(cache->device, lower->device);
    EXPECT_EQ(cache->write_used, 0);
    EXPECT_EQ(data()->disk_car, lower);
    EXPECT_EQ(data()->cache_size_min, 8192u);
    // Descriptions show the cache's geometry and size through the lower record.
    cache->geom.cylinders = 77;
    EXPECT_STREQ(cache->description(cache), lower->description_txt);
    EXPECT_EQ(lower->geom.cylinders, 77u);
    EXPECT_STREQ(cache->description_short(cache), "Memory disk - 1048576 bytes");
}

TEST_F(Cache, ReadAheadByMode)
{
    const struct {
        int mode;
        uint64_t read;
    } cases[] = {{6, 8192}, {DISK_MODE_READAHEAD_8K | DISK_MODE_READAHEAD_32K, 8192},
                 {8, 32768}, {0, 512}, {DISK_MODE_RDWR, 512}};
    for (const auto &c : cases) {
        make(c.mode);
        std::vector<uint8_t> buf(512);
        EXPECT_EQ(cache->pread(cache, buf.data(), 512, 0), 512);
        EXPECT_EQ(st->read_calls, 1u) << c.mode;
        EXPECT_EQ(st->read_bytes, c.read) << c.mode;
        EXPECT_EQ(buf, at(0, 512));
        cache->clean(cache);
        cache = nullptr;
    }
}

TEST_F(Cache, HitsAndReadsAcrossASlotEnd)
{
    make(6);
    std::vector<uint8_t> buf(1024);
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 0), 512);
    // Inside the 8192 bytes read ahead: no device read.
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 4096), 512);
    EXPECT_EQ(st->read_calls, 1u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), at(4096, 512));
    // 1024 at 8000: 192 bytes from the slot, the rest read into a new one.
    EXPECT_EQ(cache->pread(cache, buf.data(), 1024, 8000), 1024);
    EXPECT_EQ(buf, at(8000, 1024));
    EXPECT_EQ(st->read_calls, 2u);
    EXPECT_EQ(st->read_bytes, 8192u + 8192u);
    EXPECT_EQ(data()->cache[data()->cache_buffer_nbr].cache_offset, 8192u);
}

TEST_F(Cache, HitsComeFromTheNewestSlot)
{
    make(0);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 1024), 512);
    // A slot over 1024..2047 newer than the first: change the bytes under it so that the
    // slot a hit comes from shows.
    ASSERT_EQ(lower->pwrite(lower, std::vector<uint8_t>(1024, 0x11).data(), 1024, 1024), 1024);
    ASSERT_EQ(cache->pread(cache, std::vector<uint8_t>(1024).data(), 1024, 512), 1024);
    memdisk_reset_counters(lower);
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 1024), 512);
    EXPECT_EQ(st->read_calls, 0u);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0x11));
}

TEST_F(Cache, NoReadAheadPastTheEnd)
{
    make(6, 16384);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 12288), 512);
    EXPECT_EQ(st->read_bytes, 512u);
}

TEST_F(Cache, SeventeenDistantReadsRotateTheSlots)
{
    make(0, 32 << 20);
    std::vector<uint8_t> buf(512);
    for (uint64_t i = 0; i < 17; i++)
        ASSERT_EQ(cache->pread(cache, buf.data(), 512, i << 20), 512);
    memdisk_reset_counters(lower);
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 0), 512);
    EXPECT_EQ(st->read_calls, 1u) << "the first read's slot was reused";
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 16 << 20), 512);
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 3 << 20), 512);
    EXPECT_EQ(st->read_calls, 1u);
    EXPECT_EQ(buf, at(3 << 20, 512));
}

TEST_F(Cache, FailedReadIsRetriedSectorBySector)
{
    make(6);
    memdisk_fail_sector(lower, 5);
    std::vector<uint8_t> buf(8192, 0xEE);
    // The 8192-byte read fails; sectors 0 to 4 come one by one, sector 5 fails and ends it.
    EXPECT_EQ(cache->pread(cache, buf.data(), 8192, 0), 5 * 512);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2560), at(0, 2560));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 2560, buf.end()), std::vector<uint8_t>(8192 - 2560, 0));
    EXPECT_EQ(data()->last_io_error_nbr, 1u);
    EXPECT_EQ(st->read_calls, 1u + 6u);

    // The failed sector's slot answers as a failure, never as a full read.
    memdisk_reset_counters(lower);
    EXPECT_LT(cache->pread(cache, buf.data(), 512, 2560), 512);
    EXPECT_LT(cache->pread(cache, buf.data(), 100, 2600), 100);
    EXPECT_EQ(st->read_calls, 0u);
    // A read spanning a good slot and the failed one is short.
    EXPECT_LT(cache->pread(cache, buf.data(), 1024, 2048), 1024);

    // While errors persist there is no read-ahead; a success switches it back on.
    memdisk_reset_counters(lower);
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 65536), 512);
    EXPECT_EQ(st->read_bytes, 512u);
    EXPECT_EQ(data()->last_io_error_nbr, 0u);
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 131072), 512);
    EXPECT_EQ(st->read_bytes, 512u + 8192u);
}

TEST_F(Cache, SecondFailureInARowIsNotRetried)
{
    make(6);
    memdisk_fail_sector(lower, 100);
    memdisk_fail_sector(lower, 300);
    std::vector<uint8_t> buf(8192);
    // Retried: its first sector fails at once, so nothing is delivered.
    EXPECT_EQ(cache->pread(cache, buf.data(), 1024, 100 * 512), 0);
    EXPECT_EQ(data()->last_io_error_nbr, 2u);
    memdisk_reset_counters(lower);
    EXPECT_EQ(cache->pread(cache, buf.data(), 1024, 300 * 512), -1);
    EXPECT_EQ(st->read_calls, 1u) << "no sector-by-sector retry after an earlier failure";
    EXPECT_EQ(st->read_bytes, 1024u) << "and no read-ahead";
    EXPECT_EQ(data()->last_io_error_nbr, 3u);
}

TEST_F(Cache, GoodSectorsOfAFailedReadAreReadAgainFromTheDisk)
{
    make(6);
    memdisk_fail_sector(lower, 100);
    std::vector<uint8_t> buf(2048);
    EXPECT_EQ(cache->pread(cache, buf.data(), 1024, 100 * 512), 0); // retried: sector 100 fails
    // Errors persist, so a read of sectors 99 to 102 is not retried: it fails whole.
    EXPECT_EQ(cache->pread(cache, buf.data(), 2048, 99 * 512), -1);
    // Its good sectors are not answered as failed from its slot: they come from the disk.
    memdisk_reset_counters(lower);
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 101 * 512), 512);
    EXPECT_EQ(st->read_calls, 1u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), at(101 * 512, 512));
    // A read from a good sector's slot across the failed one's counts only the good one.
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 99 * 512), 512);
    EXPECT_EQ(cache->pread(cache, buf.data(), 1536, 99 * 512), 512);
}

TEST_F(Cache, ShortLowerReadReportsTheBytesBeforeTheFailure)
{
    make(0);
    memdisk_set_fail_mode(lower, MEMDISK_FAIL_SHORT);
    memdisk_fail_sector(lower, 3);
    std::vector<uint8_t> buf(2048, 0xEE);
    EXPECT_EQ(cache->pread(cache, buf.data(), 2048, 0), 1536);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1536), at(0, 1536));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 1536, buf.end()), std::vector<uint8_t>(512, 0));
    // A single-sector read is not retried: the failed slot's zeros and its result.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 4 * 512 + 100000), 512);
    memdisk_fail_sector(lower, 1000);
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, 1000 * 512), -1);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512), std::vector<uint8_t>(512, 0));
}

TEST_F(Cache, WriteDropsOverlappingSlotsAndWritesThrough)
{
    make(6);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 0), 512);       // slot 0..8191
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 65536), 512);   // slot 65536..73727
    const std::vector<uint8_t> data_w(10, 0x42);
    EXPECT_EQ(cache->pwrite(cache, data_w.data(), 10, 8190), 10);
    EXPECT_EQ(cache->write_used, 1);
    EXPECT_EQ(st->bytes[8190], 0x42);
    memdisk_reset_counters(lower);
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 65536), 512);
    EXPECT_EQ(st->read_calls, 0u) << "a slot the write did not touch stays";
    ASSERT_EQ(cache->pread(cache, buf.data(), 512, 7680), 512);
    EXPECT_EQ(st->read_calls, 1u) << "the overlapped slot was dropped";
    EXPECT_EQ(buf[510], 0x42);
    EXPECT_EQ(buf[511], 0x42);
    EXPECT_EQ(cache->sync(cache), 0);
}

int lower_cleans = 0;
void (*memdisk_clean_fn)(disk_t *) = nullptr;
void counting_clean(disk_t *disk)
{
    lower_cleans++;
    memdisk_clean_fn(disk);
}

// A view lends the slot that holds the bytes: read once, never copied, and kept while lent
// however many reads rotate the other slots.
TEST_F(Cache, AViewLendsItsSlotUntilTheNextView)
{
    make(8, 32 << 20);
    const uint32_t size = 524288;
    const unsigned char *view = cache_view(cache, size, 1 << 20);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(st->read_calls, 1u);
    EXPECT_EQ(st->read_bytes, size);
    EXPECT_EQ(std::vector<uint8_t>(view, view + size), at(1 << 20, size));
    // Reads inside it are hits; a view of part of it is the same slot.
    memdisk_reset_counters(lower);
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(cache->pread(cache, buf.data(), 4096, (1 << 20) + 8192), 4096);
    EXPECT_EQ(cache_view(cache, 65536, (1 << 20) + 65536), view + 65536);
    EXPECT_EQ(st->read_calls, 0u);
    // Forty distant reads reuse every other slot, never the lent one.
    ASSERT_NE(cache_view(cache, size, 1 << 20), nullptr);
    for (uint64_t i = 0; i < 40; i++)
        ASSERT_EQ(cache->pread(cache, buf.data(), 4096, (4 + i) << 19), 4096);
    EXPECT_EQ(std::vector<uint8_t>(view, view + size), at(1 << 20, size));
    memdisk_reset_counters(lower);
    EXPECT_EQ(cache_view(cache, size, 1 << 20), view);
    EXPECT_EQ(st->read_calls, 0u);
    // A view elsewhere is read into the same slot: one buffer stands for every window.
    EXPECT_EQ(cache_view(cache, size, 8 << 20), view);
    EXPECT_EQ(std::vector<uint8_t>(view, view + size), at(8 << 20, size));
    // Released, the slot takes its turn again.
    cache_view_release(cache);
    for (uint64_t i = 0; i < 16; i++)
        ASSERT_EQ(cache->pread(cache, buf.data(), 4096, (4 + i) << 19), 4096);
    memdisk_reset_counters(lower);
    EXPECT_NE(cache_view(cache, size, 1 << 20), nullptr);
    EXPECT_EQ(st->read_calls, 1u);
}

// A view that begins inside the view before keeps the bytes they share and reads only the
// rest; where that read fails, or a write went over the bytes kept, the view is read whole
// as without them.
TEST_F(Cache, AViewInsideTheViewBeforeReadsOnlyWhatFollowsIt)
{
    make(8, 32 << 20);
    const uint32_t size = 524288, step = 458752;
    ASSERT_NE(cache_view(cache, size, 1 << 20), nullptr);
    for (uint64_t at = (1 << 20) + step; at < (8 << 20); at += step) {
        SCOPED_TRACE(at);
        memdisk_reset_counters(lower);
        const unsigned char *view = cache_view(cache, size, at);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(st->read_bytes, step);
        EXPECT_EQ(std::vector<uint8_t>(view, view + size), at_bytes(at, size));
    }
    // A failed sector in the part read: no view, and the bytes come through the cache.
    const uint64_t from = 8 << 20;
    ASSERT_NE(cache_view(cache, size, from), nullptr);
    memdisk_fail_sector(lower, (from + size + 4096) / 512);
    EXPECT_EQ(cache_view(cache, size, from + step), nullptr);
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(cache->pread(cache, buf.data(), 4096, from + step), 4096);
    EXPECT_EQ(buf, at_bytes(from + step, 4096));
    // A write over the bytes a view would keep: the next view reads them from the disk.
    const uint64_t there = 16 << 20;
    ASSERT_NE(cache_view(cache, size, there), nullptr);
    const std::vector<uint8_t> written(512, 0x5A);
    ASSERT_EQ(cache->pwrite(cache, written.data(), 512, there + step), 512);
    memdisk_reset_counters(lower);
    const unsigned char *view = cache_view(cache, size, there + step);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(st->read_bytes, size);
    EXPECT_EQ(std::vector<uint8_t>(view, view + 512), written);
}

// No view of bytes the disk did not deliver: a failed sector or the disk's end; the reader
// then reads through the cache as before.
TEST_F(Cache, NoViewOfAFailedOrShortRead)
{
    make(8, 1 << 20);
    memdisk_fail_sector(lower, 300);
    EXPECT_EQ(cache_view(cache, 262144, 0), nullptr);
    std::vector<uint8_t> buf(1024);
    EXPECT_EQ(cache->pread(cache, buf.data(), 1024, 0), 1024);
    EXPECT_EQ(buf, at(0, 1024));
    EXPECT_EQ(cache_view(cache, 262144, (1 << 20) - 131072), nullptr) << "past the disk's end";
    disk_t *plain = memdisk_new(bytes);
    EXPECT_EQ(cache_view(plain, 512, 0), nullptr) << "no cache";
    cache_view_release(plain);
    plain->clean(plain);
}

TEST(CacheClean, ReleasesTheLayerBelow)
{
    disk_t *lower = memdisk_new_size(65536);
    memdisk_clean_fn = lower->clean;
    lower->clean = counting_clean;
    disk_t *cache = new_diskcache(lower, 6);
    std::vector<uint8_t> buf(40000);
    ASSERT_EQ(cache->pread(cache, buf.data(), 40000, 0), 40000); // a slot above 32 KiB
    lower_cleans = 0;
    cache->clean(cache);
    EXPECT_EQ(lower_cleans, 1);
}

} // namespace
