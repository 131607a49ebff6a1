// The EFI System partition is told by an "EFI" entry in its root directory, whatever its
// label: FAT16 and FAT32 images made by mkfs.fat and mtools, with and without the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "disk/win32.h"
#include "fs/fat.h"
#include "table/partgpt.h"

namespace fs = std::filesystem;

namespace {

struct EfiCase {
    const char *name;
    int bits;
    // Size in KiB. With one 512-byte sector per cluster, 34816 KiB gives 69632 sectors, enough for
    // the 65525 clusters FAT32 needs; 8192 KiB gives 16384, within the FAT16 range.
    int kib;
    const char *folder; // made in the root, or nullptr
    bool efi;
};

class FatEfi : public ::testing::TestWithParam<EfiCase> {};

TEST_P(FatEfi, RootEntryDecides) {
    const EfiCase &c = GetParam();
    const fs::path img = fs::temp_directory_path() /
                         ("fat_efi_" + std::to_string(getpid()) + "_" + c.name + ".img");
    // mkfs.fat -C will not overwrite an existing file, so a leftover image would fail the case.
    fs::remove(img);
    // Every image gets the same label, DATA, so only the folder can make the results differ.
    std::string cmd = "mkfs.fat -C -F " + std::to_string(c.bits) + " -s 1 -n DATA " + img.string() +
                      " " + std::to_string(c.kib) + " >/dev/null 2>&1";
    if (c.folder != nullptr)
        cmd += " && MTOOLS_SKIP_CHECK=1 mmd -i " + img.string() + " ::" + c.folder;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    disk_t *disk = file_test_availability(img.c_str(), 0, 0);
    ASSERT_NE(disk, nullptr);
    unsigned char sector[512];
    ASSERT_EQ(disk->pread(disk, sector, 512, 0), 512);
    // Only the size is set: the volume fills the image from byte 0, with no partition table before
    // it.
    partition_t p{};
    p.part_size = disk->disk_size;
    ASSERT_EQ(recover_FAT(disk, (const struct fat_boot_sector *)sector, &p, 0, 0, 0), 0);
    const efi_guid_t efi = GPT_ENT_TYPE_EFI;
    // Comparing with c.efi tests both directions: without the folder, the EFI type must not be
    // set.
    EXPECT_EQ(memcmp(&p.part_type_gpt, &efi, sizeof efi) == 0, c.efi) << c.name;
    EXPECT_EQ(strcmp(p.partname, "EFI System Partition") == 0, c.efi) << c.name;
    EXPECT_EQ(fat_has_EFI_entry(disk, &p, 0), c.efi ? 1 : 0);
    disk->clean(disk);
    fs::remove(img);
}

// EFIX catches a match on the first three letters alone.
INSTANTIATE_TEST_SUITE_P(Images, FatEfi,
                         ::testing::Values(EfiCase{"fat16_efi", 16, 8192, "EFI", true},
                                           EfiCase{"fat32_efi", 32, 34816, "EFI", true},
                                           EfiCase{"fat32_other", 32, 34816, "EFIX", false},
                                           EfiCase{"fat16_none", 16, 8192, nullptr, false}),
                         [](const ::testing::TestParamInfo<EfiCase> &i) {
                             // Becomes part of the test name, so it must be unique and hold only
                             // letters, digits and underscores.
                             return std::string(i.param.name);
                         });

} // namespace
