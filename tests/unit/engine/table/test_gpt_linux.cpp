// A GPT disk made by sgdisk whose partitions have the Linux filesystem-data type, as
// today's Linux installers make them (tests/fixtures/make_fs_images.sh, fs/gpt-linux.img):
// the type has its name, its ext4 is recognised as the same ext4 in an MBR partition of
// type 0x83 is, and an empty one of that type fails its check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "logcapture.h"
#include "table/analyse.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/test_arch_kit.h"
#include "table/velto_marvolin.h"

namespace {

TEST(GptLinuxData, TheTypeHasARowAndItsFileSystemIsChecked) {
    const efi_guid_t linux_data = GPT_ENT_TYPE_LINUX_DATA;
    // 0FC63DAF-8483-4772-8E79-3D69D8477DE4 as stored: the first three groups little-endian.
    const unsigned char stored[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                      0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
    EXPECT_EQ(memcmp(&linux_data, stored, 16), 0);
    EXPECT_STREQ(get_gpt_typename(linux_data), "Linux filesys. data");

    const std::string image = fixture_path("fs/gpt-linux.img");
    ASSERT_FALSE(image.empty()) << "fixture fs/gpt-linux.img missing";
    const std::string sha = sha256_file(image);
    const std::vector<ToolPartition> tool = sgdisk_print(image);
    ASSERT_EQ(tool.size(), 2u);
    FixtureMachine machine({image});
    disk_t *disk = machine.open(0);
    ASSERT_NE(disk, nullptr);

    // One file system found on the GPT side, none in the protective MBR: the GPT handler.
    LogCapture log;
    velto_detect_disk_arch(disk);
    EXPECT_EQ(disk->arch, &arch_gpt);
    list_part_t *list = disk->arch->read_part(disk, 0, 0);
    const std::vector<const partition_t *> parts = parts_of(list);
    ASSERT_EQ(parts.size(), tool.size());
    for (size_t i = 0; i < tool.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tool[i].type, "8300");
        EXPECT_EQ(guid_cmp(parts[i]->part_type_gpt, linux_data), 0);
        EXPECT_EQ(parts[i]->part_offset, tool[i].start * 512);
        EXPECT_EQ(parts[i]->part_size, tool[i].size * 512);
        EXPECT_STREQ(disk->arch->get_partition_typename(parts[i]), "Linux filesys. data");
    }
    EXPECT_STREQ(parts[0]->partname, "root");
    EXPECT_EQ(parts[0]->upart_type, UP_EXT4);
    EXPECT_STREQ(parts[0]->fsname, "gptext4");
    EXPECT_STREQ(parts[0]->info, "ext4 blocksize=4096 Large_file Sparse_SB");
    EXPECT_EQ(parts[1]->upart_type, UP_UNK);
    EXPECT_NE(screen_text().find("No ext2, JFS, Reiser, cramfs or XFS marker\n"), std::string::npos)
        << screen_text();
    // Only the empty one fails (the table is read twice: by the handler choice and here).
    const std::string text = log.text();
    EXPECT_NE(text.find("check_part_gpt failed for partition\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[spare]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[root]"), std::string::npos) << text;

    // The same ext4 as an MBR partition of type 0x83 is described alike.
    partition_t *mbr = partition_new(&arch_i386);
    mbr->part_offset = parts[0]->part_offset;
    mbr->part_size = parts[0]->part_size;
    mbr->part_type_i386 = P_LINUX;
    EXPECT_EQ(check_part_i386(disk, 0, mbr, 0), 0);
    EXPECT_EQ(mbr->upart_type, parts[0]->upart_type);
    EXPECT_STREQ(mbr->fsname, parts[0]->fsname);
    EXPECT_STREQ(mbr->info, parts[0]->info);
    free(mbr);

    part_free_list(list);
    disk->clean(disk);
    EXPECT_EQ(sha256_file(image), sha);
}

}  // namespace
