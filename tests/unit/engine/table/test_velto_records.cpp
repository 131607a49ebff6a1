// The records the service reads: disk and partition translations, the type codes, the
// 512-byte units and the drive letter of the volume that shows a partition.
#include <gtest/gtest.h>

#include "disk/log_part.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/partnone.h"
#include "table/test_arch_kit.h"
#include "table/velto_disk.h"
#include "table/velto_marvolin.h"
#include "table/velto_partition.h"

namespace {

// Checks how disks and partitions become the flat records with a description, a size, a type code
// and a drive letter. The first tests use memory disks and struct fields set by hand, including a
// failure reported through the incident. The later ones open image files as numbered physical
// drives with a given set of volumes. A letter is expected only when drive number, offset and
// length all match a volume, and the drive number is taken from the disk's description. Where no
// volume matches, the letter is 0 and the partition record carries the disk's description.
TEST(VeltoRecords, DiskRecordCarriesDescriptionAndSize) {
    MemDisk disk(std::vector<uint8_t>(1 << 20));
    velto_disk_t record;
    velto_incident_t incident;
    translate_to_velto_disk(disk.get(), &record, &incident);
    EXPECT_EQ(incident.error_code, 0);
    EXPECT_STREQ(record.description, disk.get()->description(disk.get()));
    EXPECT_EQ(record.disk_bytes, 1u << 20);
}

TEST(VeltoRecords, DiskWithoutDescriptionIsReportedInTheIncident) {
    MemDisk disk(std::vector<uint8_t>(4096));
    // The callback is replaced in a copy, so the MemDisk keeps its own. The copy shares the
    // original's pointers and must not be cleaned up itself.
    disk_t copy = *disk.get();
    copy.description = [](disk_t *) -> const char * { return nullptr; };
    velto_disk_t record;
    velto_incident_t incident;
    translate_to_velto_disk(&copy, &record, &incident);
    EXPECT_EQ(incident.error_code, -1);
    EXPECT_STREQ(incident.error_message, "Calling marvolin 'disk->description' FAIL!");
    EXPECT_STREQ(incident.filename, "velto_disk");
    EXPECT_STREQ(incident.function_name, "translate_to_velto_disk");
    // The exact line would change with edits to the translating code, so only its presence is
    // checked.
    EXPECT_NE(incident.line_no, 0u);
    // The disk has 4096 bytes, but after a failure the size in the record is 0.
    EXPECT_EQ(record.disk_bytes, 0u);
}

TEST(VeltoRecords, TypeCodesAndUnitsOfHalfKilobytes) {
    MemDisk disk(std::vector<uint8_t>(4096), 4096);
    // The recognised file system decides between NTFS and exFAT, which share type 0x07; with
    // nothing recognised, 0x07 stays unknown. HFS goes by the partition type instead, so 0xAF is
    // enough even for UP_UNK. Under arch_none the same 0xAF means nothing.
    struct Case {
        const arch_fnct_t *arch;
        upart_type_t kind;
        unsigned int mbr_type;
        bool hfs_gpt;
        uint32_t code;
    } cases[] = {
        {&arch_i386, UP_FAT12, 0x01, false, VELTO_PARTITION_TYPE_FAT12},
        {&arch_i386, UP_FAT16, 0x06, false, VELTO_PARTITION_TYPE_FAT16},
        {&arch_i386, UP_FAT32, 0x0C, false, VELTO_PARTITION_TYPE_FAT32},
        {&arch_i386, UP_NTFS, 0x07, false, VELTO_PARTITION_TYPE_NTFS},
        {&arch_i386, UP_EXFAT, 0x07, false, VELTO_PARTITION_TYPE_EXFAT},
        {&arch_i386, UP_UNK, 0xAF, false, VELTO_PARTITION_TYPE_HFS},
        {&arch_i386, UP_HFSP, 0xAF, false, VELTO_PARTITION_TYPE_HFS},
        {&arch_gpt, UP_UNK, 0, true, VELTO_PARTITION_TYPE_HFS},
        {&arch_i386, UP_UNK, 0x07, false, VELTO_PARTITION_TYPE_UNKNOWN},
        {&arch_i386, UP_EXT2, 0x83, false, VELTO_PARTITION_TYPE_UNKNOWN},
        {&arch_none, UP_HFSP, 0xAF, false, VELTO_PARTITION_TYPE_UNKNOWN},
    };
    for (const Case &c : cases) {
        partition_t *p = partition_new(c.arch);
        p->upart_type = c.kind;
        // The MBR type is filled in for the other handlers too, which lets the arch_none row show
        // that it is ignored there.
        p->part_type_i386 = c.mbr_type;
        if (c.hfs_gpt)
            p->part_type_gpt = GPT_ENT_TYPE_MAC_HFS;
        // The range lies far beyond the 4096-byte disk; the translation works from these fields.
        // 1048576 / 512 = 2048 and 33554432 / 512 = 65536 are the values expected below.
        p->part_offset = 1048576;
        p->part_size = 33554432;
        strcpy(p->fsname, "LABEL");
        velto_partition_t record;
        // The incident may be null when the caller does not want a report.
        translate_to_velto_partition(disk.get(), p, &record, nullptr);
        EXPECT_EQ(record.partition_type, c.code) << c.kind << " " << c.mbr_type;
        // 512-byte units whatever the disk's sector size (4096 here).
        EXPECT_EQ(record.start_sector, 2048u);
        EXPECT_EQ(record.sectors, 65536u);
        EXPECT_EQ(record.capacity, 33554432u);
        EXPECT_STREQ(record.partition_name, "LABEL");
        // No volume shows this partition, so there is no letter and the description is that of the
        // disk.
        EXPECT_EQ(record.drive_letter, 0);
        EXPECT_STREQ(record.description, disk.get()->description(disk.get()));
        free(p);
    }
}

// The MBR fixture as PhysicalDrive0 and PhysicalDrive1, with volumes: E: shows the FAT32
// partition of drive 0; F: shows a stretch of drive 1 equal to the NTFS partition's.
TEST(VeltoRecords, DriveLetterFromTheVolumeWithTheSameStretchOnTheSameDrive) {
    const std::string image = fixture_path("mbr.img");
    ASSERT_FALSE(image.empty());
    // The hash is taken before the image is opened and compared at the end, to show that
    // detection, reading and translation leave the file unchanged.
    const std::string sha = sha256_file(image);
    // Both drives use the same image, so their partitions have equal offsets and lengths and only
    // the drive number can tell them apart. E: begins at sector 17825792 / 512 = 34816, and F: at
    // 89128960 / 512 = 174080.
    FixtureMachine machine({image, image},
                           R"([{"letter": "E", "disk": 0, "offset": 17825792, "length": 71303168},
                               {"letter": "F", "disk": 1, "offset": 89128960, "length": 8388608}])");
    for (unsigned int drive = 0; drive < 2; drive++) {
        disk_t *disk = machine.open(drive);
        ASSERT_NE(disk, nullptr);
        // Detection has to run first, because it sets the handler whose read_part is called next.
        velto_detect_disk_arch(disk);
        list_part_t *list = disk->arch->read_part(disk, 0, 0);
        unsigned int lettered = 0;
        for (const partition_t *p : parts_of(list)) {
            velto_partition_t record;
            velto_incident_t incident;
            translate_to_velto_partition(disk, p, &record, &incident);
            EXPECT_EQ(incident.error_code, 0);
            const bool fat32 = p->order == 2 && p->status == STATUS_PRIM;
            const bool ntfs = p->order == 3 && p->status == STATUS_PRIM;
            // The NTFS partition on drive 0 matches F: in offset and length but gets no letter,
            // since F: is on drive 1; the same holds for FAT32 on drive 1 and E:.
            if ((drive == 0 && fat32) || (drive == 1 && ntfs)) {
                lettered++;
                EXPECT_EQ(record.drive_letter, drive == 0 ? 'E' : 'F');
                // A partition with a letter carries its own description line in place of the
                // disk's.
                EXPECT_STREQ(record.description, aff_part_aux(3, disk, p));
                EXPECT_EQ(record.partition_type, drive == 0 ? VELTO_PARTITION_TYPE_FAT32
                                                            : VELTO_PARTITION_TYPE_NTFS);
                EXPECT_STREQ(record.partition_name, drive == 0 ? "MBRFAT32" : "MBRNTFS");
                EXPECT_EQ(record.start_sector, drive == 0 ? 34816u : 174080u);
            } else {
                EXPECT_EQ(record.drive_letter, 0) << drive << " " << p->order;
                EXPECT_STREQ(record.description, disk->description(disk));
            }
        }
        // Without this count the test would also pass if the expected partition were missing from
        // the list.
        EXPECT_EQ(lettered, 1u) << "drive " << drive;
        part_free_list(list);
        disk->clean(disk);
    }
    EXPECT_EQ(sha256_file(image), sha);
}

TEST(VeltoRecords, DiskNumberComesFromThePhysicalDriveText) {
    // A disk whose description names PhysicalDrive12 matches only volumes of drive 12.
    std::vector<std::string> images(13, fixture_path("fat32-whole.img"));
    ASSERT_FALSE(images[0].empty());
    // H: has the same offset and length as G: but is on drive 3, so a match that ignored the drive
    // number could pick the wrong letter.
    FixtureMachine machine(images, R"([{"letter": "G", "disk": 12, "offset": 0, "length": 71303168},
                                       {"letter": "H", "disk": 3, "offset": 0, "length": 71303168}])");
    // Drives count from 0, so thirteen images are needed for number 12 to exist. Its two digits
    // show that the whole number is read.
    disk_t *disk = machine.open(12);
    ASSERT_NE(disk, nullptr);
    // If the description lacked this text, the letter check below would prove nothing about
    // reading the number.
    ASSERT_NE(strstr(disk->description(disk), "PhysicalDrive12"), nullptr);
    // The image has no partition table, so its file system is read as one partition that covers
    // the disk from offset 0.
    list_part_t *list = read_part_none(disk, 0, 0);
    ASSERT_NE(list, nullptr);
    velto_partition_t record;
    translate_to_velto_partition(disk, list->part, &record, nullptr);
    EXPECT_EQ(record.drive_letter, 'G');
    EXPECT_EQ(record.partition_type, VELTO_PARTITION_TYPE_FAT32);
    part_free_list(list);
    disk->clean(disk);
}

} // namespace
