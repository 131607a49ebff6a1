// What every disk layer shares: size texts, geometry conversions, size reconciliation,
// geometry from a boot sector, and the bounce-buffer write over a failing read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/hdaccess.h"
#include "core/log.h"
#include "logcapture.h"
#include "memdisk.h"
#include "table/partnone.h"

namespace {

TEST(SizeToUnit, EveryBoundary)
{
    const struct {
        uint64_t size;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {10239, "10239 B"},
        {10240, "10 KB / 10 KiB"},
        {10485759, "10485 KB / 10239 KiB"},
        {10485760, "10 MB / 10 MiB"},
        {10737418239ULL, "10737 MB / 10239 MiB"},
        {10737418240ULL, "10 GB / 10 GiB"},
        {10995116277759ULL, "10995 GB / 10239 GiB"},
        {10995116277760ULL, "10 TB / 10 TiB"},
        {UINT64_MAX, "18446744 TB / 16777215 TiB"},
    };
    for (const auto &c : cases) {
        char text[64];
        size_to_unit(c.size, text);
        EXPECT_STREQ(text, c.text) << c.size;
    }
}

disk_t make_disk(uint32_t sector_size, uint32_t heads, uint32_t sectors, uint32_t cylinders = 0)
{
    disk_t disk;
    std::memset(&disk, 0, sizeof(disk));
    init_disk(&disk);
    static char device[] = "test-device";
    disk.device = device;
    disk.sector_size = sector_size;
    disk.geom.heads_per_cylinder = heads;
    disk.geom.sectors_per_head = sectors;
    disk.geom.cylinders = cylinders;
    return disk;
}

TEST(Geometry, ConversionsBothWays)
{
    const disk_t disk = make_disk(512, 255, 63);
    const struct {
        uint64_t lba;
        uint32_t c;
        unsigned int h, s;
    } cases[] = {
        {0, 0, 0, 1}, {62, 0, 0, 63}, {63, 0, 1, 1}, {16064, 0, 254, 63},
        {16065, 1, 0, 1}, {2048, 0, 32, 33}, {206847, 12, 223, 19},
    };
    for (const auto &c : cases) {
        const uint64_t offset = c.lba * 512;
        EXPECT_EQ(offset2cylinder(&disk, offset), c.c) << c.lba;
        EXPECT_EQ(offset2head(&disk, offset), c.h) << c.lba;
        EXPECT_EQ(offset2sector(&disk, offset), c.s) << c.lba;
        CHS_t chs;
        offset2CHS(&disk, offset + 511, &chs); // any byte of the sector
        EXPECT_EQ(chs.cylinder, c.c);
        EXPECT_EQ(chs.head, c.h);
        EXPECT_EQ(chs.sector, c.s);
        EXPECT_EQ(C_H_S2LBA(&disk, c.c, c.h, c.s), c.lba);
        EXPECT_EQ(CHS2offset(&disk, &chs), offset);
    }
    LogCapture log;
    log_CHS_from_LBA(&disk, 16065 + 63 + 5);
    EXPECT_EQ(log.text(), "1/1/6");
}

TEST(Geometry, ZeroHeadsSectorsOrSectorSizeDoNotDivideByZero)
{
    const disk_t disk = make_disk(0, 0, 0);
    EXPECT_EQ(disk_sector_size(&disk), 512u);
    EXPECT_EQ(offset2sector(&disk, 512 * 5), 1u);
    EXPECT_EQ(offset2head(&disk, 512 * 5), 0u);
    EXPECT_EQ(offset2cylinder(&disk, 512 * 5), 5u);
    disk_t d = make_disk(0, 0, 0);
    d.disk_real_size = 1048576;
    update_disk_car_fields(&d);
    EXPECT_EQ(d.geom.cylinders, 2048u);
    EXPECT_EQ(d.disk_size, 1048576u);
}

TEST(UpdateDiskCarFields, ReconcilesSizeAndCylinders)
{
    LogCapture log(LOG_LEVELS_DEFAULT | LOG_LEVEL_DEBUG);
    {
        // Cylinders from the real size; a differing count is fixed with a debug line.
        disk_t d = make_disk(512, 255, 63, 5);
        d.disk_real_size = 3ULL * 255 * 63 * 512 + 100;
        update_disk_car_fields(&d);
        EXPECT_EQ(d.geom.cylinders, 3u);
        EXPECT_EQ(d.disk_size, d.disk_real_size);
        EXPECT_NE(log.text().find("Fix cylinder count for test-device: number of cylinders 5 != 3 (calculated)\n"),
                  std::string::npos);
    }
    {
        // Less than a cylinder: a count of 0 becomes 1, another count stays.
        disk_t d = make_disk(512, 255, 63, 0);
        d.disk_real_size = 1000;
        update_disk_car_fields(&d);
        EXPECT_EQ(d.geom.cylinders, 1u);
        d.geom.cylinders = 7;
        update_disk_car_fields(&d);
        EXPECT_EQ(d.geom.cylinders, 7u);
        EXPECT_EQ(d.disk_size, 1000u);
    }
    {
        // No size: taken from the geometry, with a warning.
        disk_t d = make_disk(512, 16, 63, 10);
        update_disk_car_fields(&d);
        EXPECT_EQ(d.disk_real_size, 10ULL * 16 * 63 * 512);
        EXPECT_EQ(d.disk_size, d.disk_real_size);
        EXPECT_NE(log.text().find("Fix disk size using CHS\n"), std::string::npos);
    }
    {
        // Neither: one cylinder, no size.
        disk_t d = make_disk(512, 255, 63, 0);
        update_disk_car_fields(&d);
        EXPECT_EQ(d.geom.cylinders, 1u);
        EXPECT_EQ(d.disk_real_size, 0u);
        EXPECT_EQ(d.disk_size, 0u);
    }
}

TEST(AutosetGeometry, FromTheBootSectorOrDefault)
{
    std::vector<uint8_t> boot(512, 0);
    boot[11] = 0x00; boot[12] = 0x02; // 512 bytes per sector
    boot[24] = 32;                    // sectors per track
    boot[26] = 16;                    // heads
    boot[510] = 0x55; boot[511] = 0xAA;
    disk_t d = make_disk(512, 1, 1, 0);
    d.arch = &arch_none;
    d.disk_size = 1000 * 512;
    autoset_geometry(&d, boot.data(), 0);
    EXPECT_EQ(d.autodetect, 1);
    EXPECT_EQ(d.geom.heads_per_cylinder, 16u);
    EXPECT_EQ(d.geom.sectors_per_head, 32u);
    EXPECT_EQ(d.geom.bytes_per_sector, 512u);
    EXPECT_EQ(d.geom.cylinders, 2u); // ceil(1000 / 512)

    boot[510] = 0; // no boot sector: 255 heads, 63 sectors
    disk_t e = make_disk(512, 1, 1, 0);
    e.arch = &arch_none;
    e.disk_size = 16065ULL * 512 * 3 + 1;
    autoset_geometry(&e, boot.data(), 0);
    EXPECT_EQ(e.geom.heads_per_cylinder, 255u);
    EXPECT_EQ(e.geom.sectors_per_head, 63u);
    EXPECT_EQ(e.geom.cylinders, 3u);
}

TEST(AlignPwrite, FailedCoveringReadWritesNothing)
{
    std::vector<uint8_t> bytes(4096, 0x5A);
    disk_t *disk = memdisk_new(bytes);
    memdisk_fail_sector(disk, 1);
    LogCapture log;
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(align_pwrite(disk->pread, disk->pwrite, disk, data, 10, 600), -1);
    EXPECT_EQ(memdisk_of(disk)->write_calls, 0u);
    EXPECT_EQ(memdisk_of(disk)->bytes, bytes);
    EXPECT_NE(log.text().find("read failed"), std::string::npos);
    // Without the failure the same write changes exactly its bytes.
    memdisk_clear_failures(disk);
    EXPECT_EQ(align_pwrite(disk->pread, disk->pwrite, disk, data, 10, 600), 10);
    std::memcpy(bytes.data() + 600, data, 10);
    EXPECT_EQ(memdisk_of(disk)->bytes, bytes);
    disk->clean(disk);
}

TEST(AlignPread, DirectModeBouncesAnUnalignedBuffer)
{
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 3);
    disk_t *disk = memdisk_new(bytes);
    std::vector<uint8_t> storage(2048 + 1024);
    uint8_t *aligned = storage.data() + (512 - (uintptr_t)storage.data() % 512) % 512;
    disk->access_mode = DISK_MODE_DIRECT;
    EXPECT_EQ(align_pread(disk->pread, disk, aligned + 1, 512, 512), 512);
    EXPECT_NE(disk->rbuffer, nullptr) << "an unaligned buffer goes through the bounce buffer";
    EXPECT_EQ(std::memcmp(aligned + 1, bytes.data() + 512, 512), 0);
    disk->clean(disk);
}

} // namespace
