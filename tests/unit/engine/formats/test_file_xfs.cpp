// XFS metadata blocks: superblocks, allocation-group headers, B+tree blocks and inodes.
#include <gtest/gtest.h>

#include "carvekit.h"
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
TEST(Xfs, SearchBringsBackBlocksOfTheUnlimitedFormat) {
    const Bytes sb = superblock(4096, 12);
    const Bytes agf = block("XAGF");
    const std::vector<uint8_t> image = carvekit_image(1 << 20, {{0x10000, sb}, {0x30000, agf}});
    const carvekit_result r = carvekit_search(image, {carvekit_format("xfs")});
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].offset, 0x10000u);
    EXPECT_EQ(r.files[0].extension, "xfs");
    EXPECT_EQ(r.files[0].bytes, sb);
    EXPECT_EQ(r.files[1].offset, 0x30000u);
    EXPECT_EQ(r.files[1].bytes, agf);
}
