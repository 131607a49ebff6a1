// Image files opened by path as disks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "disk/hdaccess.h"
#include "disk/hdcache.h"
#include "core/log.h"
#include "logcapture.h"
#include "table/partnone.h"
#include "disk/win32.h"

namespace {

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

std::vector<uint8_t> counting(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; i++)
        v[i] = (uint8_t)(i * 5 + (i >> 8));
    return v;
}

void put32(std::vector<uint8_t> &v, size_t pos, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[pos + i] = (uint8_t)(x >> (8 * i));
}

TEST(FileDevice, TenMebibytesOfZeros)
{
    EngineTempDir dir;
    const std::string path = dir.path("zeros.img");
    write_file(path, std::vector<uint8_t>(10485760, 0));
    disk_t *disk = file_test_availability(path.c_str(), 0, 6);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->sector_size, 512u);
    EXPECT_EQ(disk->disk_size, 10485760u);
    EXPECT_EQ(disk->disk_real_size, 10485760u);
    EXPECT_EQ(disk->geom.heads_per_cylinder, 255u);
    EXPECT_EQ(disk->geom.sectors_per_head, 63u);
    EXPECT_EQ(disk->geom.cylinders, 1u);
    EXPECT_EQ(disk->offset, 0u);
    EXPECT_EQ(disk->access_mode, 0); // read only, though read-write was asked
    EXPECT_EQ(disk->arch, &arch_none);
    EXPECT_STREQ(disk->device, path.c_str());
    EXPECT_EQ(disk->description(disk), "Disk " + path + " - 10 MB / 10 MiB - CHS 1 255 63 (RO)");
    EXPECT_EQ(disk->description_short(disk), "Disk " + path + " - 10 MB / 10 MiB (RO)");
    EXPECT_EQ(disk->sync(disk), -1);
    EXPECT_EQ(errno, EINVAL);
    disk->clean(disk);
}

TEST(FileDevice, EveryOpenIsReadOnlyAndRefusesWrites)
{
    // Read-write asked or not, an image opens for reading only: writes are refused, aligned
    // or not, and the image keeps its bytes.
    EngineTempDir dir;
    const std::string path = dir.path("data.img");
    const std::vector<uint8_t> bytes = counting(65536);
    write_file(path, bytes);
    for (const int mode : {DISK_MODE_READAHEAD_8K, DISK_MODE_RDWR, DISK_MODE_RDWR | DISK_MODE_READAHEAD_8K}) {
        SCOPED_TRACE(mode);
        disk_t *disk = file_test_availability(path.c_str(), 0, mode);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->access_mode, 0);
        EXPECT_EQ(disk->description(disk), "Disk " + path + " - 65 KB / 64 KiB - CHS 1 255 63 (RO)");
        LogCapture log;
        EXPECT_EQ(disk->pwrite(disk, bytes.data(), 512, 0), -1);
        EXPECT_EQ(disk->pwrite(disk, bytes.data(), 7, 1021), -1);
        EXPECT_NE(log.text().find("file_nopwrite("), std::string::npos);
        EXPECT_NE(log.text().find(") write refused\n"), std::string::npos);
        EXPECT_EQ(disk->write_used, 0);
        disk->clean(disk);
        EXPECT_EQ(EngineTempDir::read(path), std::string(bytes.begin(), bytes.end()));
    }
}

TEST(FileDevice, ShortAndEmptyReadsOfASmallFile)
{
    EngineTempDir dir;
    const std::string path = dir.path("small.img");
    const std::vector<uint8_t> bytes = counting(1000);
    write_file(path, bytes);
    disk_t *disk = file_test_availability(path.c_str(), 0, 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->disk_size, 1000u);
    EXPECT_EQ(disk->description(disk), "Disk " + path + " - 1000 B - CHS 1 255 63 (RO)");
    LogCapture log;
    std::vector<uint8_t> buf(512, 0xEE);
    EXPECT_EQ(disk->pread(disk, buf.data(), 512, 512), 488);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 488),
              std::vector<uint8_t>(bytes.begin() + 512, bytes.end()));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 488, buf.end()), std::vector<uint8_t>(24, 0));
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_EQ(disk->pread(disk, buf.data(), 512, 1024), -1);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
    // Unaligned, through the bounce buffer: the bytes of the request that exist.
    EXPECT_EQ(disk->pread(disk, buf.data(), 100, 950), 50);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 50),
              std::vector<uint8_t>(bytes.begin() + 950, bytes.end()));
    EXPECT_EQ(log.text(), "") << "reads past the end log nothing";
    disk->clean(disk);
}

TEST(FileDevice, DosemuImage)
{
    EngineTempDir dir;
    const std::string path = dir.path("dosemu.img");
    std::vector<uint8_t> bytes(128 + 8192);
    std::memcpy(bytes.data(), "DOSEMU", 6);
    put32(bytes, 7, 16);
    put32(bytes, 11, 63);
    put32(bytes, 15, 100);
    put32(bytes, 19, 128);
    for (size_t i = 128; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i - 128);
    write_file(path, bytes);
    LogCapture log;
    disk_t *disk = file_test_availability(path.c_str(), 0, 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(log.text(), path + " DOSEMU\n");
    EXPECT_EQ(disk->offset, 128u);
    EXPECT_EQ(disk->disk_real_size, 51609600u);
    EXPECT_EQ(disk->geom.heads_per_cylinder, 16u);
    EXPECT_EQ(disk->geom.sectors_per_head, 63u);
    EXPECT_EQ(disk->geom.cylinders, 100u);
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(disk->pread(disk, buf.data(), 512, 512), 512);
    EXPECT_EQ(buf[0], (uint8_t)512);
    EXPECT_EQ(buf[1], (uint8_t)513);
    disk->clean(disk);
}

TEST(FileDevice, EwfImageAndMissingPathAreRefused)
{
    EngineTempDir dir;
    const std::string path = dir.path("image.E01");
    std::vector<uint8_t> bytes(4096, 0);
    const uint8_t sig[8] = {0x45, 0x56, 0x46, 0x09, 0x0D, 0x0A, 0xFF, 0x00};
    std::memcpy(bytes.data(), sig, 8);
    bytes[9] = 1;
    write_file(path, bytes);
    LogCapture log;
    EXPECT_EQ(file_test_availability(path.c_str(), 0, 6), nullptr);
    EXPECT_EQ(log.text(), "EWF format detected but missing library.\n");
    // Another segment number is not an EWF first segment: an ordinary image.
    bytes[9] = 2;
    write_file(path, bytes);
    disk_t *disk = file_test_availability(path.c_str(), 0, 6);
    ASSERT_NE(disk, nullptr);
    disk->clean(disk);

    const std::string missing = dir.path("missing.img");
    EXPECT_EQ(file_test_availability(missing.c_str(), 2, 6), nullptr);
    EXPECT_NE(log.text().find("file_test_availability " + missing + ": No such file or directory\n"),
              std::string::npos);
}

// Every fixture image reads the same through the image-file device (and a cache over
// it) as straight from the file; opening it with read-write asked changes nothing.
TEST(FileDevice, ReadsEveryFixtureImage)
{
    if (fixtures_dir().empty())
        GTEST_SKIP() << "VTMV_FIXTURES is not set";
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(fixtures_dir()))
        if (entry.is_regular_file() && entry.path().extension() == ".img")
            names.push_back(entry.path().filename().string());
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        FixtureCopy copy(name);
        ASSERT_TRUE(copy.ok()) << copy.error();
        std::ifstream in(copy.path(), std::ios::binary);
        in.seekg(0, std::ios::end);
        const uint64_t size = (uint64_t)in.tellg();
        disk_t *disk = file_test_availability(copy.path().c_str(), 0, 6);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(disk->disk_size, size);
        disk = new_diskcache(disk, 6);
        for (const uint64_t offset : {(uint64_t)0, (uint64_t)1024 * 1024 + 7, size - 4096}) {
            std::vector<uint8_t> expected(4096), got(4096);
            in.seekg((std::streamoff)offset);
            in.read((char *)expected.data(), 4096);
            EXPECT_EQ(disk->pread(disk, got.data(), 4096, offset), 4096) << offset;
            EXPECT_EQ(got, expected) << offset;
        }
        disk->clean(disk);
        EXPECT_TRUE(copy.unchanged());
    }
}

} // namespace
