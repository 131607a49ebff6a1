// XFS metadata blocks: superblocks, allocation-group headers, B+tree blocks and inodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "carvekit.h"
#include "carve/file_list.h"
#include "recognizer_kit.h"
#include "formats/file_xfs.h"

using namespace recognizer_kit;

namespace {

Bytes superblock(uint32_t blocksize, uint8_t blocklog) {
    Writer w(4096);
    w.str(0, "XFSB").be32(4, blocksize).be16(102, 512).be16(104, 256);
    w.u8(120, blocklog).u8(121, 9).u8(122, 8);
    return w.b;
}

Bytes block(const char *magic) { return Writer(512).str(0, magic).be32(4, 1).be32(8, 3).b; }

Bytes inode(uint8_t version, size_t pad_byte = 0) {
    Writer w(512);
    w.str(0, "IN").be16(2, 0x81a4).u8(4, version).u8(5, 2);
    if (pad_byte != 0)
        w.u8(pad_byte, 1);
    return w.b;
}

} // namespace

RECOGNIZER_SIGNATURES(xfs_signatures) {
    return {
        {.name = "superblock", .bytes = superblock(4096, 12), .format = &file_hint_xfs, .size = 4096,
         .signature = {0, 4}},
        {.name = "XAGF", .bytes = block("XAGF"), .format = &file_hint_xfs, .size = 512, .min_filesize = 512,
         .signature = {0, 8}},
        {.name = "XAGI", .bytes = block("XAGI"), .format = &file_hint_xfs, .size = 512, .signature = {0, 8}},
        {.name = "ABTB", .bytes = block("ABTB"), .format = &file_hint_xfs, .size = 512, .signature = {0, 8}},
        {.name = "ABTC", .bytes = block("ABTC"), .format = &file_hint_xfs, .size = 512, .signature = {0, 8}},
        {.name = "IABT", .bytes = block("IABT"), .format = &file_hint_xfs, .size = 512, .signature = {0, 8}},
        {.name = "inode", .bytes = inode(2), .format = &file_hint_xfs, .size = 512, .signature = {0, 2}},
    };
}

TEST(Xfs, Headers) {
    run_cases(xfs_signatures());
    run_cases({
        {.name = "block log 11 for 4096", .bytes = superblock(4096, 11), .format = &file_hint_xfs,
         .accepted = false},
        // 44 wraps to 12 where a shift count is taken modulo 32.
        {.name = "block log 44", .bytes = superblock(4096, 44), .format = &file_hint_xfs, .accepted = false},
        {.name = "block log 255, size 0", .bytes = superblock(0, 255), .format = &file_hint_xfs,
         .accepted = false},
        {.name = "XAGF version 2", .bytes = [] { Bytes b = block("XAGF"); b[7] = 2; return b; }(), .format = &file_hint_xfs,
         .accepted = false},
        {.name = "inode version 3", .bytes = inode(3), .format = &file_hint_xfs, .accepted = false},
        {.name = "inode first pad byte", .bytes = inode(2, 22), .format = &file_hint_xfs, .accepted = false},
        {.name = "inode last pad byte", .bytes = inode(2, 29), .format = &file_hint_xfs, .accepted = false},
    });
}

TEST(Xfs, BlocksAndInodesNeedAFullHeaderPass) {
    const Bytes agf = block("XAGF");
    const Bytes in = inode(2);
    std::vector<uint8_t> buf(65536, 0);
    file_recovery_t none{};
    file_recovery_t fresh{};
    std::copy(agf.begin(), agf.end(), buf.begin());
    EXPECT_EQ(header_save_xfs(buf.data(), 65536, 1, &none, &fresh), 0);
    EXPECT_EQ(header_save_xfs(buf.data(), 65536, 0, &none, &fresh), 1);
    std::copy(in.begin(), in.end(), buf.begin());
    EXPECT_EQ(header_check_xfs_inode(buf.data(), 65536, 1, &none, &fresh), 0);
    EXPECT_EQ(header_check_xfs_inode(buf.data(), 65536, 0, &none, &fresh), 1);
}

// The format has no size limit: the search must still copy its files as it finds them.
// XFS's own checks never read that copy (the found files are read back from the disk), so
// a copy left empty would pass unseen.  So the search runs a second time with the xfs row
// carrying the superblock's and the allocation-group block's signatures and header checks,
// and no size limit, plus a file check that compares the copy with the disk, as the checks
// of most formats read their copy: the superblock gets it from its header check (the copy
// is written as the blocks are found), the block from its data check when the block ends
// (the copy is made then, from the disk).
namespace {

const std::vector<uint8_t> *copy_check_image = nullptr;

// The copy holds the file_size bytes of the disk from the file's start.
bool copy_is_the_disk(file_recovery_t *fr) {
    if (fr->handle == nullptr || fr->file_size == 0 || fseek(fr->handle, 0, SEEK_SET) != 0)
        return false;
    std::vector<uint8_t> copy(fr->file_size);
    const uint64_t start = fr->location.start;
    return fread(copy.data(), 1, copy.size(), fr->handle) == copy.size() &&
           start + copy.size() <= copy_check_image->size() &&
           std::equal(copy.begin(), copy.end(), copy_check_image->begin() + start);
}

void file_check_copy(file_recovery_t *fr) {
    file_check_size(fr);
    if (!copy_is_the_disk(fr))
        fr->file_size = 0;
}

int header_check_sb_copy(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe,
                         const file_recovery_t *fr, file_recovery_t *fr_new) {
    if (header_check_xfs_sb(buffer, buffer_size, safe, fr, fr_new) == 0)
        return 0;
    fr_new->file_check = &file_check_copy;
    return 1;
}

void file_check_block_copy(file_recovery_t *fr) {
    if (!copy_is_the_disk(fr))
        fr->file_size = 0;
}

data_check_t data_check_block_copy(const unsigned char *, const unsigned int, file_recovery_t *fr) {
    fr->file_check = &file_check_block_copy;
    return DC_STOP;
}

int header_check_block_copy(const unsigned char *buffer, const unsigned int buffer_size, const unsigned int safe,
                            const file_recovery_t *fr, file_recovery_t *fr_new) {
    if (header_save_xfs(buffer, buffer_size, safe, fr, fr_new) == 0)
        return 0;
    fr_new->data_check = &data_check_block_copy;
    return 1;
}

void register_xfs_copy_checked(file_stat_t *file_stat) {
    register_header_check(0, "XFSB", 4, &header_check_sb_copy, file_stat);
    register_header_check(0, "XAGF\0\0\0\1", 8, &header_check_block_copy, file_stat);
}

const file_hint_t xfs_copy_checked = {"xfs", "xfs structure", 0, 1, 1, &register_xfs_copy_checked};

} // namespace

TEST(Xfs, SearchBringsBackBlocksOfTheUnlimitedFormat) {
    ASSERT_EQ(file_hint_xfs.max_filesize, 0u);
    const Bytes sb = superblock(4096, 12);
    const Bytes agf = block("XAGF");
    const std::vector<uint8_t> image = carvekit_image(1 << 20, {{0x10000, sb}, {0x30000, agf}});
    const int row = carvekit_format("xfs");
    ASSERT_GE(row, 0);
    for (const file_hint_t *hint : {&file_hint_xfs, &xfs_copy_checked}) {
        SCOPED_TRACE(hint == &file_hint_xfs ? "xfs" : "xfs, the copy checked");
        list_file_enable[row].file_hint = hint;
        copy_check_image = &image;
        const carvekit_result r = carvekit_search(image, {row});
        list_file_enable[row].file_hint = &file_hint_xfs;
        copy_check_image = nullptr;
        ASSERT_EQ(r.files.size(), 2u);
        EXPECT_EQ(r.files[0].offset, 0x10000u);
        EXPECT_EQ(r.files[0].extension, "xfs");
        EXPECT_EQ(r.files[0].bytes, sb);
        EXPECT_EQ(r.files[1].offset, 0x30000u);
        EXPECT_EQ(r.files[1].bytes, agf);
    }
}
