// A disk whose only partition is an EFI System partition holding FAT32, made here by
// sgdisk (type EF00) and mkfs.fat: its FAT32 is recognised, so the GPT handler is chosen
// over the protective MBR, and the partition is listed with its kind and label.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/test_arch_kit.h"
#include "table/velto_marvolin.h"
#include "table/velto_partition.h"

namespace fs = std::filesystem;

namespace {

class EfiSystemDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vtmv-efi-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        image_ = (dir_ / "esp.img").string();
        // 40 MiB: FAT32 with one-sector clusters needs 65525 of them.
        const std::string make =
            "truncate -s 40M '" + image_ + "' && "
            "sgdisk -o -n 1:2048:0 -t 1:EF00 -c 1:'EFI system partition' '" + image_ +
            "' >/dev/null && "
            "end=$(sgdisk -i 1 '" + image_ + "' | sed -n 's/^Last sector: \\([0-9]*\\).*/\\1/p') && "
            "mkfs.fat -F 32 -s 1 -n ESPLABEL -i 45f1e5f1 -h 2048 --offset=2048 '" + image_ +
            "' $(( (end - 2048 + 1) / 2 )) >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string image_;
};

TEST_F(EfiSystemDisk, IsListedByTheGptHandlerAsFat32WithItsLabel) {
    const std::vector<ToolPartition> tool = sgdisk_print(image_);
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_EQ(tool[0].type, "EF00");
    FixtureMachine machine({image_});
    disk_t *disk = machine.open(0);
    ASSERT_NE(disk, nullptr);

    velto_detect_disk_arch(disk);
    EXPECT_EQ(disk->arch, &arch_gpt);
    list_part_t *list = disk->arch->read_part(disk, 0, 0);
    const std::vector<const partition_t *> parts = parts_of(list);
    ASSERT_EQ(parts.size(), 1u);
    partition_t *esp = list->part;
    EXPECT_EQ(esp->part_offset, tool[0].start * 512);
    EXPECT_EQ(esp->part_size, tool[0].size * 512);
    EXPECT_EQ(guid_cmp(esp->part_type_gpt, GPT_ENT_TYPE_EFI), 0);
    EXPECT_STREQ(disk->arch->get_partition_typename(esp), "EFI System");
    EXPECT_EQ(esp->upart_type, UP_FAT32);
    EXPECT_STREQ(esp->fsname, "ESPLABEL");

    velto_partition_t record;
    translate_to_velto_partition(disk, esp, &record, nullptr);
    EXPECT_EQ(record.partition_type, VELTO_PARTITION_TYPE_FAT32);
    EXPECT_STREQ(record.partition_name, "ESPLABEL");
    EXPECT_EQ(record.start_sector, 2048u);

    // Without its FAT32 the partition fails its check and stays unrecognised.
    partition_t *empty = partition_new(&arch_gpt);
    empty->part_offset = esp->part_offset + 512 * 1024;
    empty->part_size = 1048576;
    empty->part_type_gpt = GPT_ENT_TYPE_EFI;
    EXPECT_NE(check_part_gpt(disk, 0, empty, 0), 0);
    EXPECT_EQ(empty->upart_type, UP_UNK);
    free(empty);

    part_free_list(list);
    disk->clean(disk);
}

} // namespace
