// Raw devices over the platform's machine description: enumeration with duplicate
// rejection, the device queries, reads and writes, and the description texts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "disk/hdwin32.h"
#include "core/log.h"
#include "logcapture.h"
#include "table/partnone.h"
#include "disk/test_disk_machine.h"
#include "winapi.h"

namespace {

// Builds small disk images, describes them as drives and volumes in JSON, and checks what the
// raw-device layer makes of them. The enumeration tests pass that description through hd_parse and
// compare the resulting device names, which shows the devices that were rejected or could not be
// opened. The RawDevice tests open one device directly and call the function pointers in its
// record, comparing the data with image_bytes for the same stretch. In each test the machine is
// described before a device is opened, and whoever holds a record or list releases it.
constexpr uint64_t MiB = 1048576;

// Copies the device names in list order, so one comparison checks membership, order and length
// together. A null list gives an empty vector, which fails the comparison instead of crashing.
std::vector<std::string> devices_of(const list_disk_t *list)
{
    std::vector<std::string> names;
    for (; list != nullptr; list = list->next)
        names.push_back(list->disk->device);
    return names;
}

using names = std::vector<std::string>;

TEST(HdParse, VolumesOfA512ByteDiskWithTheSameModelAreRejected)
{
    // The volumes are 1 MiB and 2 MiB while both drives are 4 MiB, so size cannot be what rejects
    // them. What they share with a listed drive is the model of disk 0.
    TestMachine m;
    m.image("d0.img", 4 * MiB);
    m.image("d1.img", 4 * MiB);
    m.describe(R"({"disks": [
        {"path": "d0.img", "model": "ACME Disk 1", "serial": "S-0001", "firmware": "1.0"},
        {"path": "d1.img", "model": "ACME Disk 1"}],
      "volumes": [
        {"letter": "C", "disk": 0, "offset": 1048576, "length": 1048576},
        {"letter": "D", "disk": 0, "offset": 2097152, "length": 2097152}]})");
    LogCapture log;
    list_disk_t *list = hd_parse(nullptr, 2, DISK_MODE_RDWR | DISK_MODE_READAHEAD_8K);
    // Two drives of one model are both listed; the volumes are views of a listed disk.
    EXPECT_EQ(devices_of(list), (names{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1"}));
    // A copy of the log, taken once so that both searches look at the same text.
    const std::string text = log.text();
    EXPECT_NE(text.find("\\\\.\\C: is available but reject it to avoid duplicate disk.\n"),
              std::string::npos);
    EXPECT_NE(text.find("\\\\.\\D: is available but reject it to avoid duplicate disk.\n"),
              std::string::npos);
    // ASSERT leaves the test at once on a null list, which keeps the dereference below from
    // crashing the whole run.
    ASSERT_NE(list, nullptr);
    const disk_t *d0 = list->disk;
    EXPECT_EQ(d0->sector_size, 512u);
    EXPECT_EQ(d0->disk_size, 4 * MiB);
    EXPECT_EQ(d0->disk_real_size, 4 * MiB);
    EXPECT_STREQ(d0->model, "ACME Disk 1");
    EXPECT_STREQ(d0->serial_no, "S-0001");
    EXPECT_STREQ(d0->fw_rev, "1.0");
    // With 255 heads and 63 sectors a cylinder holds 16065 sectors. The 4 MiB image has 8192
    // sectors of 512 bytes, about half of that.
    EXPECT_EQ(d0->geom.heads_per_cylinder, 255u);
    EXPECT_EQ(d0->geom.sectors_per_head, 63u);
    EXPECT_EQ(d0->geom.cylinders, 1u); // less than one cylinder of data rounds up to 1
    EXPECT_EQ(d0->arch, &arch_none);
    EXPECT_EQ(d0->access_mode, DISK_MODE_READAHEAD_8K); // read only, though asked read-write
    EXPECT_EQ(d0->unit, DISK_UNIT_CHS);
    EXPECT_EQ(delete_list_disk(list), 0);
}

TEST(HdParse, VolumesOfA4096ByteDiskAreListed)
{
    // The volume carries its disk's model and differs from it in size, just as in the test above,
    // yet here it stays listed. The difference that matters is the sector size of 4096.
    TestMachine m;
    m.image("d0.img", 8 * MiB);
    m.describe(R"({"disks": [{"path": "d0.img", "sectorSize": 4096, "model": "Big"}],
      "volumes": [{"letter": "E", "disk": 0, "offset": 1048576, "length": 4194304}]})");
    list_disk_t *list = hd_parse(nullptr, 0, 6);
    EXPECT_EQ(devices_of(list), (names{"\\\\.\\PhysicalDrive0", "\\\\.\\E:"}));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->disk->sector_size, 4096u);
    EXPECT_EQ(list->next->disk->sector_size, 4096u);
    EXPECT_EQ(list->next->disk->disk_size, 4 * MiB);
    delete_list_disk(list);
}

TEST(HdParse, WithoutModelsOnlyTheSameSizeIsADuplicate)
{
    // Disk 0 is 4 MiB, a size that no volume has, so its missing model rejects nothing. The other
    // two sizes are chosen to meet volumes C: and D:.
    TestMachine m;
    m.image("d0.img", 4 * MiB);
    m.image("d1.img", 1 * MiB);
    m.image("d2.img", 2 * MiB);
    m.describe(R"({"disks": [{"path": "d0.img"}, {"path": "d1.img"},
                             {"path": "d2.img", "model": "Other"}],
      "volumes": [
        {"letter": "C", "disk": 0, "offset": 0, "length": 1048576},
        {"letter": "D", "disk": 0, "offset": 1048576, "length": 2097152},
        {"letter": "F", "disk": 2, "offset": 0, "length": 1048576}]})");
    list_disk_t *list = hd_parse(nullptr, 0, 6);
    // C: has the size of the model-less PhysicalDrive1; D: has the size of PhysicalDrive2,
    // which has a model, so it does not match; F: carries the model "Other".
    EXPECT_EQ(devices_of(list), (names{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1",
                                       "\\\\.\\PhysicalDrive2", "\\\\.\\D:"}));
    // The first list is released before the variable is reused. The second enumeration starts from
    // null again, so its drives are not compared with those of the first.
    delete_list_disk(list);

    // DISK_MODE_ALL lists every device it can open.
    list = hd_parse(nullptr, 0, 6 | DISK_MODE_ALL);
    EXPECT_EQ(devices_of(list),
              (names{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive2",
                     "\\\\.\\C:", "\\\\.\\D:", "\\\\.\\F:"}));
    delete_list_disk(list);
}

TEST(HdParse, DevicesThatCannotBeOpenedOrHaveNoSizeAreAbsent)
{
    // Three ways to be absent: disk 1 loses its image, volume G: lies on that disk and goes with
    // it, and disk 2 has an empty image. Disk 3 must still appear under its own number, since a
    // gap does not renumber the drives after it.
    TestMachine m;
    m.image("d0.img", 1 * MiB);
    m.image("d1.img", 1 * MiB);
    m.image("empty.img", 0);
    m.image("d3.img", 2 * MiB);
    m.describe(R"({"disks": [{"path": "d0.img", "model": "A"}, {"path": "d1.img", "model": "B"},
                             {"path": "empty.img", "model": "C"}, {"path": "d3.img", "model": "D"}],
      "volumes": [{"letter": "G", "disk": 1, "offset": 0, "length": 1048576}]})");
    std::string error;
    // Loads the description while every image still exists. The removal below has to come after
    // this, or the test would exercise a faulty description instead of a drive that fails to open.
    ASSERT_TRUE(vtmv_machine_check(error)) << error;
    // The description is loaded; a disk whose image then vanishes cannot be opened.
    std::filesystem::remove(m.path("d1.img"));
    LogCapture log;
    list_disk_t *list = hd_parse(nullptr, 0, 6);
    EXPECT_EQ(devices_of(list), (names{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive3"}));
    // The empty disk gets as far as the size query, so it leaves a warning before it is dropped.
    EXPECT_NE(log.text().find("Warning: can't get size for \\\\.\\PhysicalDrive2\n"),
              std::string::npos);
    delete_list_disk(list);
}

TEST(HdParse, AListPassedInMakesDrivesGoThroughDuplicateRejection)
{
    TestMachine m;
    m.image("d0.img", 1 * MiB);
    m.image("d1.img", 1 * MiB);
    m.describe(R"({"disks": [{"path": "d0.img", "model": "Same"}, {"path": "d1.img", "model": "Same"}]})");
    // Starting from null, both drives are kept although they share a model. The second call
    // receives a list that already holds them, so the same two drives are now checked against it
    // and the length stays at two.
    list_disk_t *list = hd_parse(nullptr, 0, 6);
    ASSERT_EQ(devices_of(list).size(), 2u);
    list = hd_parse(list, 0, 6);
    EXPECT_EQ(devices_of(list), (names{"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1"}));
    delete_list_disk(list);
}

TEST(InsertNewDisk, SameDeviceIsCleanedAndAbsentDiskIgnored)
{
    TestMachine m;
    m.image("d0.img", 1 * MiB);
    m.describe(R"({"disks": [{"path": "d0.img"}]})");
    // An absent disk leaves the list as it was, here still null. This is why the result of an open
    // can be passed on below without a check in between.
    list_disk_t *list = insert_new_disk(nullptr, nullptr);
    EXPECT_EQ(list, nullptr);
    list = insert_new_disk(list, file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, 0));
    ASSERT_NE(list, nullptr);
    // Starts as null, so the later comparison shows that the call filled it in.
    disk_t *listed = nullptr;
    disk_t *again = file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, 0);
    // The second record names a device that is already listed. The list keeps its first record and
    // hands it back through the last argument; the test does not touch or release the rejected
    // record after this call.
    list_disk_t *same = insert_new_disk_aux(list, again, &listed);
    EXPECT_EQ(same, list);
    EXPECT_EQ(listed, list->disk);
    EXPECT_EQ(list->next, nullptr);
    delete_list_disk(list);
}

// One device of the test machine opened directly.
class RawDevice : public ::testing::Test {
protected:
    // 1 MiB is 2048 sectors of 512 bytes. The volume in SetUp begins at 524288 and is 524288 long,
    // so it covers exactly the second half and ends where the disk ends.
    static constexpr uint64_t size = 1 * MiB;
    void SetUp() override
    {
        m.image("d0.img", size);
        m.describe(R"({"disks": [{"path": "d0.img", "model": "ACME Disk 1"}],
          "volumes": [{"letter": "E", "disk": 0, "offset": 524288, "length": 524288}]})");
    }
    // The record belongs to the calling test, which has to call clean on it because no list will.
    // The result is null when the device cannot be opened, so callers assert on it first.
    disk_t *open(int mode, const char *device = "\\\\.\\PhysicalDrive0")
    {
        return file_test_availability_win32(device, 0, mode);
    }
    // A member, so each test gets a machine of its own that outlives the disks opened in the test
    // body.
    TestMachine m;
};

TEST_F(RawDevice, ReadsAlignedAndThroughTheBounceBuffer)
{
    disk_t *disk = open(0);
    ASSERT_NE(disk, nullptr);
    std::vector<uint8_t> buf(4096);
    // Aligned: straight into the caller's buffer, no bounce buffer.
    EXPECT_EQ(disk->pread(disk, buf.data(), 1024, 512), 1024);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1024), image_bytes(512, 1024));
    // The bounce buffer is allocated on first need, so a null pointer here proves that the aligned
    // read went without it.
    EXPECT_EQ(disk->rbuffer, nullptr);
    // 100 bytes at 510: sectors 0 and 1 through the 64 KiB bounce buffer.
    EXPECT_EQ(disk->pread(disk, buf.data(), 100, 510), 100);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 100), image_bytes(510, 100));
    // The span needs just 1024 bytes, from 0 to 1023, but the buffer starts at 64 KiB so that
    // later small reads can reuse it.
    EXPECT_EQ(disk->rbuffer_size, 65536u);
    // A span above 64 KiB doubles the buffer.
    std::vector<uint8_t> big(70000);
    // Bytes 1 to 70000 touch 137 sectors, or 70144 bytes once rounded out to whole sectors. That
    // exceeds 65536, and one doubling to 131072 is enough.
    EXPECT_EQ(disk->pread(disk, big.data(), 70000, 1), 70000);
    EXPECT_EQ(big, image_bytes(1, 70000));
    EXPECT_EQ(disk->rbuffer_size, 131072u);
    disk->clean(disk);
}

TEST_F(RawDevice, ShortReadAtTheEndAndReadsBeyondIt)
{
    disk_t *disk = open(0);
    ASSERT_NE(disk, nullptr);
    LogCapture log;
    // The 0xEE filler differs from zero, so zeros found after the read must have been written by
    // it.
    std::vector<uint8_t> buf(4096, 0xEE);
    EXPECT_EQ(disk->pread(disk, buf.data(), 4096, size - 2048), 2048);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2048), image_bytes(size - 2048, 2048));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 2048, buf.end()), std::vector<uint8_t>(2048, 0));
    EXPECT_NE(log.text().find(") read err: Partial read\n"), std::string::npos);
    EXPECT_NE(log.text().find("file_win32_pread("), std::string::npos);

    const std::string before = log.text();
    // Either 0 or a negative result is accepted at and past the end; callers may rely only on the
    // value not being positive.
    EXPECT_LE(disk->pread(disk, buf.data(), 512, size), 0);
    EXPECT_LE(disk->pread(disk, buf.data(), 512, size + 4096), 0);
    EXPECT_EQ(log.text(), before) << "a read at or beyond the end logs nothing";

    // Unaligned, with the device ending inside the span: only the 24 bytes of the
    // request that exist count, the rest reads as zeros.
    std::fill(buf.begin(), buf.end(), 0xEE);
    // The request starts 24 bytes before the end, inside the last sector, so it goes through the
    // bounce buffer. Of its 100 bytes 24 exist and 76 are filled with zeros.
    EXPECT_EQ(disk->pread(disk, buf.data(), 100, size - 24), 24);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 24), image_bytes(size - 24, 24));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 24, buf.begin() + 100), std::vector<uint8_t>(76, 0));
    // Wholly beyond the end through the bounce buffer: nothing, and no stale bytes.
    std::fill(buf.begin(), buf.end(), 0xEE);
    EXPECT_LE(disk->pread(disk, buf.data(), 100, size + 10), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 100), std::vector<uint8_t>(100, 0));
    disk->clean(disk);
}

TEST_F(RawDevice, EveryDeviceOpensReadOnlyAndRefusesWrites)
{
    // Read-write asked or not, a disk or volume opens for reading only: every write is
    // refused and the image keeps its bytes.
    for (const int mode : {DISK_MODE_READAHEAD_8K, DISK_MODE_RDWR, DISK_MODE_RDWR | DISK_MODE_READAHEAD_8K}) {
        for (const char *device : {"\\\\.\\PhysicalDrive0", "\\\\.\\E:"}) {
            SCOPED_TRACE(std::string(device) + " " + std::to_string(mode));
            disk_t *disk = open(mode, device);
            ASSERT_NE(disk, nullptr);
            // The other mode bits must survive; just the read-write bit is taken away.
            EXPECT_EQ(disk->access_mode, mode & ~DISK_MODE_RDWR);
            // Created inside the loop, so the refusal found below comes from this device and mode
            // and not from an earlier round.
            LogCapture log;
            const uint8_t bytes[16] = {1, 2, 3};
            EXPECT_EQ(disk->pwrite(disk, bytes, 16, 1000), -1);
            // An empty, aligned write is refused like the unaligned one before it, so the answer
            // depends on neither length nor position.
            EXPECT_EQ(disk->pwrite(disk, bytes, 0, 512), -1);
            EXPECT_NE(log.text().find("file_win32_nopwrite("), std::string::npos);
            EXPECT_NE(log.text().find(") write refused\n"), std::string::npos);
            EXPECT_EQ(disk->write_used, 0);
            disk->clean(disk);
        }
    }
    // Compares the whole image after all rounds. The temporary from image_bytes lives until the
    // end of the full expression, so the string is built from valid memory.
    EXPECT_EQ(EngineTempDir::read(m.path("d0.img")),
              std::string((const char *)image_bytes(0, size).data(), size));
}

TEST_F(RawDevice, DescriptionTexts)
{
    // The sizes are cut, not rounded: 1048576 bytes are 1048 KB in thousands and 1024 KiB. The
    // 2048 sectors fill part of one cylinder, hence CHS 1 255 63, and (RO) appears although
    // read-write was asked for.
    disk_t *disk = open(DISK_MODE_RDWR);
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(disk->description(disk),
                 "Disk \\\\.\\PhysicalDrive0 - 1048 KB / 1024 KiB - CHS 1 255 63 (RO)");
    EXPECT_STREQ(disk->description_short(disk),
                 "Disk \\\\.\\PhysicalDrive0 - 1048 KB / 1024 KiB (RO) - ACME Disk 1");
    disk->clean(disk);

    disk = open(0, "\\\\.\\E:");
    ASSERT_NE(disk, nullptr);
    EXPECT_STREQ(disk->description(disk), "Drive E: - 524 KB / 512 KiB - CHS 1 255 63 (RO)");
    EXPECT_STREQ(disk->description_short(disk), "Drive E: - 524 KB / 512 KiB (RO) - ACME Disk 1");
    free(disk->model);
    // The model was just freed, so the pointer is cleared before description_short and clean see
    // the record. Without a model the text drops the separator as well.
    disk->model = nullptr;
    EXPECT_STREQ(disk->description_short(disk), "Drive E: - 524 KB / 512 KiB (RO)");
    // A volume reads its stretch of the disk.
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(disk->pread(disk, buf.data(), 512, 0), 512);
    // Offset 0 of the volume is byte 524288 of the image.
    EXPECT_EQ(buf, image_bytes(524288, 512));
    disk->clean(disk);

    // The description holds one disk, so the second drive does not exist and opening it gives
    // null.
    EXPECT_EQ(file_test_availability_win32("\\\\.\\PhysicalDrive1", 0, 0), nullptr);
}

TEST(LogDiskList, ListsDescriptionsAndTexts)
{
    TestMachine m;
    m.image("d0.img", 1 * MiB);
    m.describe(R"({"disks": [{"path": "d0.img", "model": "ACME Disk 1", "serial": "S-0001", "firmware": "1.0"}]})");
    list_disk_t *list = hd_parse(nullptr, 0, 6);
    // Capturing starts after the enumeration, so the exact comparison below covers the output of
    // log_disk_list alone.
    LogCapture log;
    log_disk_list(list);
    EXPECT_EQ(log.text(), "Hard disk list\n"
                          "Disk \\\\.\\PhysicalDrive0 - 1048 KB / 1024 KiB - CHS 1 255 63 (RO), "
                          "sector size=512 - ACME Disk 1, S/N:S-0001, FW:1.0\n\n");
    delete_list_disk(list);
}

} // namespace
