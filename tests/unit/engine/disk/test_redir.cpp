// Read redirection over the in-memory disk whose bytes tell their position.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/hdcache.h"
#include "disk/io_redir.h"
#include "logcapture.h"
#include "memdisk.h"

namespace {

constexpr uint64_t P = 16384; // the redirected boot sector
// The word at P holds 4096 and the word at B holds 16384, so the first word of a buffer tells
// which place served it.
constexpr uint64_t B = 65536; // where its backup lies

// Each 4-byte word holds its own position / 4.
std::vector<uint8_t> positional(size_t size)
{
    std::vector<uint8_t> v(size);
    // The bound leaves a tail of one to three bytes at zero when size is not a multiple of 4.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t w = (uint32_t)(i / 4);
        std::memcpy(v.data() + i, &w, 4);
    }
    return v;
}

// Expected values come from bytes through at(), without going through the disk, so a wrong
// redirection cannot alter both sides of a comparison.
class Redir : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes = positional(1 << 20);
        disk = memdisk_new(bytes);
        st = memdisk_of(disk);
        // A raw copy of the record before any redirection, function pointers included, for the
        // byte-for-byte comparison in RemovingTheLastGivesBackTheRecord.
        std::memcpy(&before, disk, sizeof(before));
    }
    void TearDown() override { disk->clean(disk); }
    std::vector<uint8_t> at(uint64_t offset, size_t count)
    {
        return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count);
    }
    std::vector<uint8_t> read(uint64_t offset, uint32_t count, int expect)
    {
        // No word of the positional image equals 0xEEEEEEEE, so a stretch that pread leaves
        // unwritten shows up when the caller compares the buffer.
        std::vector<uint8_t> buf(count, 0xEE);
        EXPECT_EQ(disk->pread(disk, buf.data(), count, offset), expect);
        return buf;
    }
    static std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    std::vector<uint8_t> bytes;
    disk_t *disk = nullptr;
    memdisk_state *st = nullptr;
    disk_t before;
};

TEST_F(Redir, ReadsComeFromTheNewPlace)
{
    ASSERT_EQ(io_redir_add_redir(disk, P, 512, B, nullptr), 0);
    EXPECT_EQ(disk->write_used, 0);
    EXPECT_EQ(read(P, 512, 512), at(B, 512));
    EXPECT_EQ(read(P, 4096, 4096), cat(at(B, 512), at(P + 512, 3584)));
    // A read that starts before the redirection needs three pieces: 512 bytes in place, 512 from
    // B, then the remaining 3072 from P + 512.
    EXPECT_EQ(read(P - 512, 4096, 4096),
              cat(cat(at(P - 512, 512), at(B, 512)), at(P + 512, 3072)));
    // The distance into the redirected stretch is kept: 100 bytes past P is served from 100 bytes
    // past B.
    EXPECT_EQ(read(P + 100, 10, 10), at(B + 100, 10));
    EXPECT_EQ(read(0, 4096, 4096), at(0, 4096)) << "elsewhere reads pass through";
    // The descriptions and writes act on the record as it was.
    EXPECT_STREQ(disk->description(disk), "Memory disk - 1048576 bytes - sector size 512");
    const uint8_t w[4] = {9, 9, 9, 9};
    EXPECT_EQ(disk->pwrite(disk, w, 4, P), 4);
    EXPECT_EQ(std::memcmp(st->bytes.data() + P, w, 4), 0) << "written below, unchanged";
    EXPECT_EQ(disk->sync(disk), 0);
}

TEST_F(Redir, MemoryServesWithoutADiskRead)
{
    std::vector<uint8_t> mem(512);
    for (size_t i = 0; i < mem.size(); i++)
        mem[i] = (uint8_t)(0xFF - i);
    // With a memory buffer given, the new offset of 0 plays no part: the bytes come from mem.
    ASSERT_EQ(io_redir_add_redir(disk, P, 512, 0, mem.data()), 0);
    st->read_calls = 0;
    EXPECT_EQ(read(P, 512, 512), mem);
    EXPECT_EQ(st->read_calls, 0u);
    // The redirection has 12 bytes left at P + 500, so the other 12 come from the disk at P + 512.
    EXPECT_EQ(read(P + 500, 24, 24), cat(std::vector<uint8_t>(mem.begin() + 500, mem.end()), at(P + 512, 12)));
}

TEST_F(Redir, SeveralRedirectionsInOrderAndRefusal)
{
    LogCapture log;
    // The higher offset is added first, so the list can only pass the checks below if it is sorted
    // by org_offset rather than by time of adding.
    ASSERT_EQ(io_redir_add_redir(disk, P + 4096, 512, B + 4096, nullptr), 0);
    ASSERT_EQ(io_redir_add_redir(disk, P, 512, B, nullptr), 0);
    const info_io_redir *data = (const info_io_redir *)disk->data;
    ASSERT_NE(data->list_redir, nullptr);
    EXPECT_EQ(data->list_redir->org_offset, P);
    ASSERT_NE(data->list_redir->next, nullptr);
    EXPECT_EQ(data->list_redir->next->org_offset, P + 4096);
    EXPECT_EQ(data->list_redir->next->prev, data->list_redir);
    EXPECT_EQ(read(P, 8192, 8192),
              cat(cat(cat(at(B, 512), at(P + 512, 3584)), at(B + 4096, 512)), at(P + 4608, 3584)));

    // These 10 bytes lie inside the stretch from P to P + 512, and an overlap is refused even
    // though the start differs.
    EXPECT_EQ(io_redir_add_redir(disk, P + 100, 10, 0, nullptr), 1);
    EXPECT_EQ(log.text(), "io_redir_add_redir failed: already redirected\n");
    // Removal goes by the exact start of a redirection; an offset inside one does not match.
    EXPECT_EQ(io_redir_del_redir(disk, P + 1), 1);
    EXPECT_NE(log.text().find("io_redir_del_redir: redirection not found\n"), std::string::npos);
}

TEST_F(Redir, RemovingTheLastGivesBackTheRecord)
{
    ASSERT_EQ(io_redir_add_redir(disk, P, 512, B, nullptr), 0);
    ASSERT_EQ(io_redir_add_redir(disk, B + 8192, 512, 0, nullptr), 0);
    EXPECT_NE(disk->pread, before.pread);
    EXPECT_EQ(io_redir_del_redir(disk, B + 8192), 0);
    EXPECT_NE(disk->pread, before.pread) << "one redirection is left";
    EXPECT_EQ(io_redir_del_redir(disk, P), 0);
    // Comparing the whole struct means data and the function pointers must be restored, not just
    // pread.
    EXPECT_EQ(std::memcmp(disk, &before, sizeof(before)), 0);
    EXPECT_EQ(read(P, 512, 512), at(P, 512));
    LogCapture log;
    EXPECT_EQ(io_redir_del_redir(disk, P), 1);
    EXPECT_EQ(log.text(), "io_redir_del_redir: BUG, no redirection present.\n");
}

TEST_F(Redir, AFailedPassThroughPieceFailsTheRead)
{
    ASSERT_EQ(io_redir_add_redir(disk, P, 512, B, nullptr), 0);
    // Sector 30, the first one read, lies in the piece before the redirection.
    st->failed_sectors = {(P - 1024) / 512};
    std::vector<uint8_t> buf(4096);
    EXPECT_LT(disk->pread(disk, buf.data(), 4096, P - 1024), 4096);
    // A failing redirected stretch ends the read with that stretch's result.
    st->failed_sectors = {B / 512};
    EXPECT_EQ(disk->pread(disk, buf.data(), 4096, P - 1024), -1);
    // And a failure after the redirection comes through too.
    st->failed_sectors = {(P + 1024) / 512};
    EXPECT_EQ(disk->pread(disk, buf.data(), 4096, P - 1024), -1);
}

TEST(RedirOverCache, CleanWhileRedirectedReleasesEverything)
{
    // The redirection sits on the cache, which sits on the memory disk, so one clean call has to
    // work down through three layers.
    disk_t *cache = new_diskcache(memdisk_new(positional(1 << 20)), 6);
    ASSERT_EQ(io_redir_add_redir(cache, P, 512, B, nullptr), 0);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(cache->pread(cache, buf.data(), 512, P), 512);
    uint32_t first;
    std::memcpy(&first, buf.data(), 4);
    EXPECT_EQ(first, B / 4);
    cache->clean(cache); // leak-checked under the sanitizers
}

} // namespace
