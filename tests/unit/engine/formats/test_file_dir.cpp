// FAT subdirectory clusters: found in an image made by mkfs.fat and mtools exactly where
// the subdirectories lie, each one block long, with the "." entry's time; crafted
// variants refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "core/common.h"
#include "formats/file_dir.h"
#include "logcapture.h"
#include "recognizer_kit.h"

namespace {

unsigned int le16(const std::string &b, size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// The engine time of a DOS time and date, computed on its own.
int32_t dos_time(unsigned int t, unsigned int d) {
    struct tm tm {};
    tm.tm_year = 80 + static_cast<int>(d >> 9);
    tm.tm_mon = static_cast<int>((d >> 5) & 15) - 1;
    tm.tm_mday = static_cast<int>(d & 31);
    tm.tm_hour = static_cast<int>(t >> 11);
    tm.tm_min = static_cast<int>((t >> 5) & 63);
    tm.tm_sec = static_cast<int>((t & 31) * 2);
    return static_cast<int32_t>(timegm(&tm)) + secwest;
}

class FatSubdirectory : public ::testing::Test {
protected:
    const file_hint_t *lookup(const std::string &image, size_t pos, file_recovery_t &fresh) {
        return index_.header(image, pos, fresh);
    }
    RecognizerIndex index_{&file_hint_dir};
};

// Byte offset of the first cluster of the directory entry named name83 (11 characters) in
// the directory that starts at dir_offset.
size_t entry_cluster_offset(const std::string &img, size_t dir_offset, const char *name83,
                            size_t data_start, size_t cluster_bytes, size_t *entry_at) {
    for (size_t e = dir_offset; e + 32 <= img.size(); e += 32) {
        if (img[e] == 0)
            break;
        if (img.compare(e, 11, name83) == 0 && (img[e + 11] & 0x10) != 0) {
            *entry_at = e;
            return data_start + (le16(img, e + 26) - 2) * cluster_bytes;
        }
    }
    return 0;
}

TEST_F(FatSubdirectory, SubdirectoriesOfARealImage) {
    EngineTempDir dir;
    const std::string cmd = "cd '" + dir.path() +
                            "' && export MTOOLS_SKIP_CHECK=1 && mkfs.fat -C -n CARVE -i 12345678 f.img 2048"
                            " >/dev/null && mmd -i f.img ::/sub && mmd -i f.img ::/sub/deeper &&"
                            " echo hello > h.txt && mcopy -i f.img h.txt ::/sub/";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string img = EngineTempDir::read(dir.path("f.img"));
    ASSERT_EQ(img.size(), 2048u * 1024u);

    const size_t bps = le16(img, 11);
    const size_t spc = static_cast<unsigned char>(img[13]);
    const size_t root = (le16(img, 14) + static_cast<unsigned char>(img[16]) * le16(img, 22)) * bps;
    const size_t data_start = root + le16(img, 17) * 32;
    size_t sub_entry = 0, deeper_entry = 0;
    const size_t sub = entry_cluster_offset(img, root, "SUB        ", data_start, spc * bps, &sub_entry);
    ASSERT_NE(sub, 0u);
    const size_t deeper =
        entry_cluster_offset(img, sub, "DEEPER     ", data_start, spc * bps, &deeper_entry);
    ASSERT_NE(deeper, 0u);

    std::set<size_t> found;
    for (size_t pos = 0; pos < img.size(); pos += 512) {
        file_recovery_t fresh{};
        fresh.blocksize = 512;
        const file_hint_t *hint = lookup(img, pos, fresh);
        if (hint == nullptr)
            continue;
        found.insert(pos);
        EXPECT_EQ(hint, &file_hint_dir);
        EXPECT_STREQ(fresh.extension, "fat");
        EXPECT_EQ(fresh.time, dos_time(le16(img, pos + 22), le16(img, pos + 24)));
        EXPECT_NE(fresh.time, 0);
        // Exactly one block, whatever follows.
        ASSERT_EQ(fresh.data_check, data_check_fatdir);
        EXPECT_EQ(run_data_check(fresh, img.substr(pos, 8192)), 512u);
        EXPECT_EQ(fresh.calculated_file_size, 512u);
        ASSERT_EQ(fresh.file_check, file_check_size);
        EXPECT_EQ(run_file_check(fresh, img.substr(pos, 4096)), 512u);
    }
    EXPECT_EQ(found, (std::set<size_t>{sub, deeper}));
    // The found record is only to delimit data: neither kept nor counted.
    EXPECT_EQ(file_hint_dir.recover, 0);
}

TEST_F(FatSubdirectory, CraftedClustersRefused) {
    std::string cluster(512, '\0');
    cluster.replace(0, 11, ".          ");
    cluster[11] = 0x10;
    cluster.replace(32, 11, "..         ");
    cluster[43] = 0x10;
    cluster[22] = 0x20; // 00:01:00
    cluster[24] = 0x21; // 1980-01-01
    struct Case {
        size_t at;
        char value;
        bool accepted;
    } cases[] = {
        {0, '.', true},       // as made
        {43, 0x0F, false},    // ".." is a long-name entry
        {11, 0x0F, false},    // "." is a long-name entry
        {43, 0x20, false},    // ".." is no directory
        {11, 0x30, true},     // archive bit beside the directory bit
        {33, 'X', false},     // "..X"
        {42, '\0', false},    // ".." not padded with spaces
    };
    for (const Case &c : cases) {
        std::string bytes = cluster;
        bytes[c.at] = c.value;
        file_recovery_t fresh{};
        EXPECT_EQ(lookup(bytes, 0, fresh) != nullptr, c.accepted) << c.at;
        if (c.accepted) {
            EXPECT_EQ(fresh.time, dos_time(0x20, 0x21));
        }
    }
}

TEST_F(FatSubdirectory, RenameReadsOnlyItsOwnRecordedFile) {
    // A found subdirectory has no file on disk: the rename finds nothing and changes
    // nothing.
    file_recovery_t fr{};
    std::strcpy(fr.filename, "/nonexistent-dir/.0/f0000001.fat");
    file_rename_fatdir(&fr);
    EXPECT_STREQ(fr.filename, "/nonexistent-dir/.0/f0000001.fat");
    // Where a file of that name exists, the first cluster goes into the recorded name.
    EngineTempDir dir;
    std::string cluster(512, '\0');
    cluster[20] = 0x01; // high word 1
    cluster[26] = 0x05; // low word 5
    EngineTempDir::write(dir.path("f0000002.fat"), cluster);
    std::snprintf(fr.filename, sizeof(fr.filename), "%s", dir.path("f0000002.fat").c_str());
    file_rename_fatdir(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("f0000002_cluster_65541.fat"));
    EXPECT_EQ(EngineTempDir::read(dir.path("f0000002.fat")), cluster);
}

} // namespace
