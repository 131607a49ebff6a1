// Partition listing of the fixture disks made by sfdisk, sgdisk, mkfs.fat, mkntfs and
// mkfs.exfat: the table handler chosen for each disk, the partitions against what the
// partitioning tools print, the file systems recognised in them, the alternate GPT, and
// the images left byte for byte as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/log.h"
#include "logcapture.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/partnone.h"
#include "table/test_arch_kit.h"
#include "table/velto_marvolin.h"

namespace {

// Runs the table-handler choice and the partition reading on disk images, then compares the result
// with sfdisk or sgdisk output or with fixed values. In the fixture tests, list_image must come
// first: it fills the shared Listed record with the path, hash, open disk and partition list that
// the test body reads. TearDown then releases the list and the disk and compares the hash again.
// The ArchDamaged tests do without that record: each opens its own machine, mostly on a copy with
// overwritten sectors, and releases what it opened at its end.
struct Listed {
    std::string image;
    std::string sha_before;
    disk_t *disk = nullptr;
    list_part_t *list = nullptr;
};

class ArchFixtures : public ::testing::Test {
protected:
    // Opens the image as PhysicalDrive0, chooses its handler and lists its partitions.
    void list_image(const std::string &name) {
        listed_.image = fixture_path(name);
        ASSERT_FALSE(listed_.image.empty()) << "fixture " << name << " missing";
        // Hashed before the machine opens the image, so that the comparison in TearDown covers
        // opening, detection and reading alike.
        listed_.sha_before = sha256_file(listed_.image);
        machine_ = std::make_unique<FixtureMachine>(std::vector<std::string>{listed_.image});
        listed_.disk = machine_->open(0);
        ASSERT_NE(listed_.disk, nullptr);
        velto_detect_disk_arch(listed_.disk);
        // Read through the chosen handler's own function, so a wrong choice shows in the list as
        // well as in arch.
        listed_.list = listed_.disk->arch->read_part(listed_.disk, 0, 0);
    }
    // GoogleTest also runs this after a fatal assertion, so list_image may have stopped at any
    // step: the disk can still be null, and an empty image path means that no hash was taken.
    void TearDown() override {
        part_free_list(listed_.list);
        if (listed_.disk != nullptr)
            listed_.disk->clean(listed_.disk);
        if (!listed_.image.empty()) {
            EXPECT_EQ(sha256_file(listed_.image), listed_.sha_before) << listed_.image << " changed";
        }
    }
    Listed listed_;
    std::unique_ptr<FixtureMachine> machine_;
};

// Expected recognition result of one partition. A null info tells the MBR test to skip that
// comparison; the GPT test compares info for each entry.
struct Fs {
    upart_type_t kind;
    const char *fsname;
    const char *info;
};

TEST_F(ArchFixtures, MbrDiskListsWhatSfdiskShowsWithTheFileSystems) {
    list_image("mbr.img");
    ASSERT_EQ(listed_.disk->arch, &arch_i386);
    const std::vector<ToolPartition> tool = sfdisk_dump(listed_.image);
    ASSERT_EQ(tool.size(), 7u);
    std::map<unsigned int, const partition_t *> by_order;
    std::vector<const partition_t *> links;
    for (const partition_t *p : parts_of(listed_.list)) {
        // The links between EBRs have no number in sfdisk's output, so they are kept apart; in
        // by_order they would spoil the count and the lookup by number.
        if (p->status == STATUS_EXT_IN_EXT)
            links.push_back(p);
        else
            by_order[p->order] = p;
    }
    ASSERT_EQ(by_order.size(), tool.size());
    for (const ToolPartition &t : tool) {
        // operator[] adds a null pointer for a number the handler did not list, which the next
        // assertion catches before p is used.
        const partition_t *p = by_order[t.number];
        ASSERT_NE(p, nullptr) << "partition " << t.number;
        EXPECT_EQ(p->part_offset, t.start * 512) << t.number;
        EXPECT_EQ(p->part_size, t.size * 512) << t.number;
        // sfdisk prints the type in hexadecimal without a prefix: "83" must become 131, hence base
        // 16.
        EXPECT_EQ(p->part_type_i386, std::stoul(t.type, nullptr, 16)) << t.number;
        // An MBR has four slots, so numbers from 5 up are logical partitions; among the first
        // four, type 5 marks the extended one.
        const status_type_t status = t.number > 4 ? STATUS_LOG : t.type == "5" ? STATUS_EXT : STATUS_PRIM;
        EXPECT_EQ(p->status, status) << t.number;
        // The CHS fields match the 255/63 geometry; an end in the partial cylinder past the
        // disk's last whole one is flagged as the Windows geometry counts it.
        const uint64_t end_cylinder = (t.start + t.size - 1) / (255 * 63);
        // A cylinder is 255 * 63 = 16065 sectors: last sector 16064 gives cylinder 0, and 16065
        // gives cylinder 1. Cylinders count from 0, so a number equal to geom.cylinders is already
        // past the end, hence >= and not >.
        EXPECT_EQ(p->errcode, end_cylinder >= listed_.disk->geom.cylinders ? BAD_EC : BAD_NOERR)
            << t.number;
    }
    // The EBR chain: the first EBR is the extended partition's start and holds a link
    // to each next one; links lie inside the extended partition.
    EXPECT_EQ(links.size(), 2u);
    // Three logical partitions need two links, as the first EBR is reached from the MBR entry
    // itself. A link therefore starts strictly after the extended partition's start, but may end
    // exactly where it ends.
    for (const partition_t *l : links) {
        EXPECT_GT(l->part_offset, by_order[4]->part_offset);
        EXPECT_LE(l->part_offset + l->part_size, by_order[4]->part_offset + by_order[4]->part_size);
    }
    // Keyed by partition number. Entry 4 is the extended partition, a container in which no file
    // system is expected.
    const std::map<unsigned int, Fs> fs = {
        {1, {UP_FAT16, "MBRFAT16", "FAT16, blocksize=2048"}},
        {2, {UP_FAT32, "MBRFAT32", "FAT32, blocksize=512"}},
        {3, {UP_NTFS, "MBRNTFS", "NTFS, blocksize=4096"}},
        {4, {UP_UNK, "", ""}},
        {5, {UP_EXFAT, "", "exFAT, blocksize=4096"}},
        {6, {UP_FAT12, "LOGFAT12", "FAT12, blocksize=2048"}},
        {7, {UP_EXT2, "LOGEXT2", nullptr}},
    };
    for (const auto &[order, want] : fs) {
        const partition_t *p = by_order[order];
        EXPECT_EQ(p->upart_type, want.kind) << order;
        EXPECT_STREQ(p->fsname, want.fsname) << order;
        if (want.info != nullptr) {
            EXPECT_STREQ(p->info, want.info) << order;
        }
    }
}

TEST_F(ArchFixtures, GptDiskListsWhatSgdiskShowsWithTheFileSystems) {
    list_image("gpt.img");
    ASSERT_EQ(listed_.disk->arch, &arch_gpt);
    const std::vector<ToolPartition> tool = sgdisk_print(listed_.image);
    const std::vector<const partition_t *> parts = parts_of(listed_.list);
    ASSERT_EQ(tool.size(), 2u);
    ASSERT_EQ(parts.size(), tool.size());
    const Fs fs[] = {{UP_FAT32, "GPTFAT32", "FAT32, blocksize=512"},
                     {UP_NTFS, "GPTNTFS", "NTFS, blocksize=4096"}};
    const char *names[] = {"fat32", "ntfs"};
    // The two listings are paired by position, so this also checks that the handler keeps sgdisk's
    // order.
    for (size_t i = 0; i < tool.size(); i++) {
        EXPECT_EQ(parts[i]->order, tool[i].number);
        EXPECT_EQ(parts[i]->part_offset, tool[i].start * 512);
        EXPECT_EQ(parts[i]->part_size, tool[i].size * 512);
        // Both partitions carry the same type, so the type cannot tell FAT32 from NTFS; the kinds
        // checked below must come from the partitions' contents.
        EXPECT_EQ(tool[i].type, "0700");
        EXPECT_EQ(guid_cmp(parts[i]->part_type_gpt, GPT_ENT_TYPE_MS_BASIC_DATA), 0);
        EXPECT_EQ(parts[i]->status, STATUS_PRIM);
        EXPECT_STREQ(parts[i]->partname, names[i]);
        EXPECT_EQ(parts[i]->upart_type, fs[i].kind);
        EXPECT_STREQ(parts[i]->fsname, fs[i].fsname);
        EXPECT_STREQ(parts[i]->info, fs[i].info);
    }
    // The unique GUID as stored (sgdisk -u 1:47505450-4152-5400-0000-000000000001).
    EXPECT_EQ(parts[0]->part_uuid.time_low, 0x47505450u);
    // The last six bytes of a GUID are stored in the order of the text, so node[5] is its final
    // pair, 01. time_low is a little-endian number instead, stored as 50 54 50 47.
    EXPECT_EQ(parts[0]->part_uuid.node[5], 0x01);
}

TEST_F(ArchFixtures, WholeDiskFat32IsOnePartitionOfTheWholeDiskHandler) {
    list_image("fat32-whole.img");
    // A FAT32 boot sector ends in 55 AA just as an MBR does, so that signature alone cannot
    // separate a bare volume from a partitioned disk.
    ASSERT_EQ(listed_.disk->arch, &arch_none);
    const std::vector<const partition_t *> parts = parts_of(listed_.list);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->part_offset, 0u);
    EXPECT_EQ(parts[0]->part_size, listed_.disk->disk_size);
    EXPECT_EQ(parts[0]->upart_type, UP_FAT32);
    EXPECT_STREQ(parts[0]->fsname, "WHOLEFAT32");
    EXPECT_STREQ(parts[0]->info, "FAT32, blocksize=512");
    EXPECT_EQ(parts[0]->order, 255u);
    EXPECT_EQ(parts[0]->status, STATUS_PRIM);
}

TEST_F(ArchFixtures, WholeDiskNtfsIsOnePartitionOfTheWholeDiskHandler) {
    list_image("ntfs-whole.img");
    ASSERT_EQ(listed_.disk->arch, &arch_none);
    const std::vector<const partition_t *> parts = parts_of(listed_.list);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->part_offset, 0u);
    EXPECT_EQ(parts[0]->part_size, listed_.disk->disk_size);
    EXPECT_EQ(parts[0]->upart_type, UP_NTFS);
    EXPECT_STREQ(parts[0]->fsname, "WHOLENTFS");
}

// A copy of an image damaged with dd at a sector.
class DamagedCopy {
public:
    // If the copy fails, ok_ stays false and dd is never run; callers must check ok() before they
    // use the path.
    DamagedCopy(const std::string &name, uint64_t sector, uint64_t count = 1) : copy_(name) {
        if (!copy_.ok())
            return;
        // seek counts 512-byte blocks, so sector 1 starts at byte 512. Without conv=notrunc, dd
        // would cut the image off at the seek position and lose everything behind the damage.
        const std::string cmd = "dd if=/dev/urandom of='" + copy_.path() + "' bs=512 seek=" +
                                std::to_string(sector) + " count=" + std::to_string(count) +
                                " conv=notrunc status=none";
        ok_ = std::system(cmd.c_str()) == 0;
    }
    bool ok() const { return ok_; }
    const std::string &path() const { return copy_.path(); }

private:
    FixtureCopy copy_;
    bool ok_ = false;
};

TEST(ArchDamaged, GptWithDamagedPrimaryHeaderIsReadFromTheAlternate) {
    // Sector 1 holds the primary GPT header; the protective MBR in sector 0 and the alternate
    // header at the disk's end stay intact.
    DamagedCopy copy("gpt.img", 1);
    ASSERT_TRUE(copy.ok());
    LogCapture log;
    FixtureMachine machine({copy.path()});
    disk_t *disk = machine.open(0);
    ASSERT_NE(disk, nullptr);
    velto_detect_disk_arch(disk);
    EXPECT_EQ(disk->arch, &arch_gpt);
    list_part_t *list = read_part_gpt(disk, 0, 0);
    const std::vector<const partition_t *> parts = parts_of(list);
    ASSERT_EQ(parts.size(), 2u);
    // In bytes, the partitions start at 1048576 and 72351744.
    EXPECT_EQ(parts[0]->part_offset, 2048u * 512);
    EXPECT_EQ(parts[1]->part_offset, 141312u * 512);
    EXPECT_STREQ(parts[1]->fsname, "GPTNTFS");
    const std::string text = log.text();
    EXPECT_NE(text.find("Trying alternate GPT\n"), std::string::npos);
    // Why the primary was refused: random bytes have no signature.
    EXPECT_NE(text.find("Bad GPT partition, invalid signature.\n"), std::string::npos);
    part_free_list(list);
    disk->clean(disk);
}

TEST(ArchDamaged, MbrWithoutGptLeavesBothSignatureMessagesInTheLog) {
    const std::string image = fixture_path("mbr.img");
    ASSERT_FALSE(image.empty());
    LogCapture log;
    FixtureMachine machine({image});
    disk_t *disk = machine.open(0);
    ASSERT_NE(disk, nullptr);
    // Called directly, without detection, so the log holds this one attempt. A null list also
    // leaves nothing to free but the disk.
    EXPECT_EQ(read_part_gpt(disk, 0, 0), nullptr);
    const std::string text = log.text();
    // Searched as one string, so the order counts too: primary refused, alternate tried, alternate
    // refused.
    EXPECT_NE(text.find("Bad GPT partition, invalid signature.\nTrying alternate GPT\n"
                        "Bad GPT partition, invalid signature.\n"),
              std::string::npos)
        << text;
    disk->clean(disk);
}

TEST(ArchDamaged, WholeDiskVolumesWithTheirFirstSectorWipedAreFoundFromTheBackups) {
    struct Case {
        const char *image;
        upart_type_t kind;
        const char *fsname;
        // Lowest accepted byte offset of the boot sector used: 6 * 512 = 3072 for FAT32 and 12 *
        // 512 = 6144 for exFAT. The NTFS backup's place depends on the disk size, so 1 only
        // demands that it is not the wiped sector 0.
        uint64_t sb_offset_min;
        const char *info_prefix;
    } cases[] = {
        // The FAT32 backup boot sector at sector 6; the label still comes from the root
        // directory of the volume itself.
        {"fat32-whole.img", UP_FAT32, "WHOLEFAT32", 3072, "FAT32, blocksize="},
        // The NTFS backup boot sector is the disk's last sector.
        {"ntfs-whole.img", UP_NTFS, "WHOLENTFS", 1, "NTFS found using backup sector, blocksize="},
        // The exFAT backup boot region at sector 12.
        {"exfat-deleted.img", UP_EXFAT, "", 6144, "exFAT found using backup sector, blocksize="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        // The default count of 1 overwrites sector 0 alone, leaving the backups readable.
        DamagedCopy copy(c.image, 0);
        ASSERT_TRUE(copy.ok());
        FixtureMachine machine({copy.path()});
        disk_t *disk = machine.open(0);
        ASSERT_NE(disk, nullptr);
        velto_detect_disk_arch(disk);
        EXPECT_EQ(disk->arch, &arch_none);
        list_part_t *list = read_part_none(disk, 0, 0);
        ASSERT_NE(list, nullptr);
        const partition_t *p = list->part;
        EXPECT_EQ(p->upart_type, c.kind);
        EXPECT_STREQ(p->fsname, c.fsname);
        EXPECT_EQ(p->part_offset, 0u);
        EXPECT_EQ(p->part_size, disk->disk_size);
        EXPECT_GE(p->sb_offset, c.sb_offset_min);
        // rfind with position 0 can match only at the start, so a result of 0 means that info
        // begins with the prefix. The block size after it is left unchecked.
        EXPECT_EQ(std::string(p->info).rfind(c.info_prefix, 0), 0u) << p->info;
        part_free_list(list);
        disk->clean(disk);
    }
}

} // namespace
