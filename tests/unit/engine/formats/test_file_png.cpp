// PNG, MNG and JNG: ImageMagick's pictures carved back whole, and crafted chunk chains for
// the header test, damaged chunks, end chunks that cross a block boundary, MNG ends and
// hostile lengths.
#include <gtest/gtest.h>

#include "recognizer_kit.h"
#include "formats/file_png.h"

using namespace recognizer_kit;

namespace {

// A chunk: length, type, data, a CRC that nobody checks.
Bytes chunk(const char *type, size_t length, uint8_t fill = 0x11) {
    Writer w(12 + length);
    w.be32(0, static_cast<uint32_t>(length)).str(4, type);
    for (size_t i = 0; i < length; i++)
        w.b[8 + i] = fill;
    return w.b;
}

Bytes png(std::initializer_list<Bytes> chunks) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const Bytes &c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

TEST(PngSamples, ImageMagickPicturesComeBackWhole) {
    struct {
        const char *name;
        const char *extension;
    } cases[] = {{"picture.png", "png"}, {"picture.mng", "mng"}, {"picture.jng", "jng"}};
    for (const auto &c : cases) {
        const Bytes picture = sample(c.name);
        ASSERT_FALSE(picture.empty());
        const Result r = carve(&file_hint_png, in_filler(picture), 512);
        ASSERT_TRUE(r.accepted) << c.name;
        EXPECT_EQ(r.extension, c.extension);
        EXPECT_EQ(r.size, picture.size()) << c.name;
    }
}

TEST(PngChunks, CraftedChains) {
    // The first chunk's type must be letters.
    EXPECT_FALSE(carve(&file_hint_png, in_filler(png({chunk("IHD1", 13), chunk("IEND", 0)})), 512).accepted);
    // An IEND with data ends after its data and CRC.
    const Bytes with_data = png({chunk("IHDR", 13), chunk("IDAT", 3000), chunk("IEND", 5)});
    EXPECT_EQ(carve(&file_hint_png, in_filler(with_data), 512).size, with_data.size());
    // A damaged type in the middle: DC_ERROR at the last byte of that type; offset_ok at the
    // last good type.
    const Bytes damaged = png({chunk("IHDR", 13), chunk("IDAT", 1000), chunk("ID4T", 1000), chunk("IEND", 0)});
    const Result r = carve(&file_hint_png, in_filler(damaged), 512);
    EXPECT_EQ(r.last, DC_ERROR);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.offset_error, 8u + 25 + 1012 + 7);
    EXPECT_EQ(r.offset_ok, 8u + 25 + 7);
    // A MNG ends at MEND, not at the IEND of an embedded picture.
    Bytes mng = png({chunk("MHDR", 28), chunk("IHDR", 13), chunk("IEND", 0), chunk("tERm", 10), chunk("MEND", 0)});
    mng[0] = 0x8A;
    mng[1] = 'M';
    EXPECT_EQ(carve(&file_hint_png, in_filler(mng), 512).size, mng.size());
}

TEST(PngChunks, EndChunkAcrossABlockBoundaryIsKept) {
    // Every place of the 12-byte IEND against the 512-byte blocks, so that its type or CRC
    // lies in the block after the one that shows its header.
    for (size_t pad = 469; pad <= 490; pad++) { // IEND at 490 to 511 of its block
        const Bytes p = png({chunk("IHDR", 13), chunk("IDAT", 1000 + pad), chunk("IEND", 0)});
        const Result r = carve(&file_hint_png, in_filler(p), 512);
        EXPECT_EQ(r.size, p.size()) << "IEND at " << p.size() - 12;
    }
}

TEST(PngHostile, OversizedLengthsEndCleanly) {
    // A length of all ones: the chain jumps past the disk; the file ends at the disk's end
    // and the file check's walk finds no IEND.
    const Bytes huge = png({chunk("IHDR", 13), chunk("IDAT", 0)});
    Bytes disk = huge;
    disk[8 + 25] = disk[8 + 26] = disk[8 + 27] = disk[8 + 28] = 0xFF;
    const Bytes tail = filler(4096);
    disk.insert(disk.end(), tail.begin(), tail.end());
    const Result r = carve(&file_hint_png, disk, 0);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.size, 0u);
}

} // namespace
