// Fonts and pictures: a DejaVu font carved back byte for byte, and one table of crafted
// headers for TTF, WOFF, WMF, X3F, XCF, XV, SPE and the signature-only formats.
#include <gtest/gtest.h>

#include "recognizer_kit.h"
#include "formats/file_sit.h"
#include "formats/file_spe.h"
#include "formats/file_tpl.h"
#include "formats/file_ttf.h"
#include "formats/file_vfb.h"
#include "formats/file_wmf.h"
#include "formats/file_woff.h"
#include "formats/file_wpb.h"
#include "formats/file_x3f.h"
#include "formats/file_xcf.h"
#include "formats/file_xv.h"

using namespace recognizer_kit;

namespace {

// An offset table of n tables whose binary-search fields are right unless told otherwise,
// the last table ending at `end`.
Bytes font(uint16_t tables, uint32_t end, int entry_selector = -1) {
    // A 12-byte header followed by one 16-byte record for each table.
    Writer w(12 + 16 * tables);
    unsigned int log2 = 0;
    // Ends at the largest power of two not above tables: for 10 it passes 2, 4 and 8 and stops at
    // 16, leaving 3.
    while ((2u << log2) <= tables)
        log2++;
    // An override also feeds the range and the shift below. Selector 2 for 10 tables gives range
    // 64 and shift 96, which agree with each other and are wrong only for the table count.
    const unsigned int es = entry_selector >= 0 ? static_cast<unsigned int>(entry_selector) : log2;
    w.be32(0, 0x00010000).be16(4, tables).be16(6, static_cast<uint16_t>(16u << es)).be16(8, static_cast<uint16_t>(es));
    w.be16(10, static_cast<uint16_t>(tables * 16 - (16u << es)));
    for (uint16_t k = 0; k < tables; k++) {
        // Tables start 100 bytes apart and are 90 long, except the last, which stretches to end.
        // With 10 tables and end 1200 it starts at 172 + 900 = 1072 and is 128 long. An end below
        // the last offset would wrap the unsigned length.
        const uint32_t offset = 12 + 16 * tables + 100 * k;
        const uint32_t length = k + 1 == tables ? end - offset : 90;
        w.str(12 + 16 * k, "tabl").be32(12 + 16 * k + 8, offset).be32(12 + 16 * k + 12, length);
    }
    w.need(end);
    return w.b;
}

TEST(TtfSamples, DejaVuComesBackWhole) {
    const Bytes ttf = sample("font.ttf");
    ASSERT_FALSE(ttf.empty());
    const Result r = carve(&file_hint_ttf, in_filler(ttf), 512);
    EXPECT_EQ(r.extension, "ttf");
    // Sizes are rounded up to a multiple of 4, as tested below, so a replacement sample needs such
    // a length too.
    EXPECT_EQ(r.size, ttf.size());
}

TEST(Ttf, TableDirectory) {
    EXPECT_TRUE(carve(&file_hint_ttf, in_filler(font(10, 1200)), 512).accepted);
    // Byte 7 is the low half of the big-endian range field at 6.
    EXPECT_EQ(font(10, 1200)[7], 128); // 10 tables: selector 3, range 128, shift 32
    EXPECT_FALSE(carve(&file_hint_ttf, in_filler(font(10, 1200, 2)), 512).accepted);
    // The size is the farthest table end rounded up to a multiple of 4.
    for (uint32_t end : {1000u, 1001u, 1002u, 1003u, 1004u}) {
        // The five ends cover each remainder modulo 4, with 1000 and 1004 staying as they are. For
        // 1001 the font itself is 1001 bytes long and the last 3 of the 1004 carved come from the
        // filler.
        const Bytes f = font(3, end);
        const Result r = carve(&file_hint_ttf, in_filler(f), 512);
        EXPECT_EQ(r.calculated_file_size, (end + 3) / 4 * 4) << end;
        EXPECT_EQ(r.size, (end + 3) / 4 * 4) << end;
    }
    // A directory that the buffer cuts: accepted without a size.
    const Bytes f = font(10, 1200);
    file_recovery_t idle = idle_record(), fr = idle_record();
    // Called directly to control the buffer size: the directory takes 12 + 160 = 172 bytes, and
    // 100 hold only the first five records whole.
    ASSERT_EQ(header_check_ttf(f.data(), 100, 0, &idle, &fr), 1);
    EXPECT_EQ(fr.calculated_file_size, 0u);
    EXPECT_EQ(fr.data_check, nullptr);
}

Result run(const file_hint_t *hint, const Bytes &b) { return carve(hint, in_filler(b), 512); }

TEST(FontsAndPictures, HeaderTable) {
    Writer woff(44);
    // The total length is at 8, the metadata offset and length at 24 and 28, and the private
    // block's at 36 and 40. Each variant below starts from a copy of this good header and spoils
    // one thing.
    woff.str(0, "wOFF").be32(8, 3000).be32(24, 100).be32(28, 200).be32(36, 0).be32(40, 0);
    woff.need(3000);
    EXPECT_EQ(run(&file_hint_woff, woff.b).size, 3000u);
    Writer meta = woff;
    // 100 + 2901 = 3001, one byte past the total length.
    meta.be32(28, 2901);
    EXPECT_FALSE(run(&file_hint_woff, meta.b).accepted);
    Writer wrap = woff;
    // In 32 bits this sum wraps to 0x100, which would seem to lie inside the 3000 bytes; the
    // refusal shows that the wrap is not taken for a valid end.
    wrap.be32(36, 0xFFFFFF00).be32(40, 0x200);
    EXPECT_FALSE(run(&file_hint_woff, wrap.b).accepted);
    Writer reserved = woff;
    reserved.be16(14, 1);
    EXPECT_FALSE(run(&file_hint_woff, reserved.b).accepted);

    Writer wmf(18);
    // The size field at 6 counts 16-bit words, so 1000 stands for the 2000 bytes expected.
    wmf.bytes(0, {0x01, 0x00, 0x09, 0x00, 0x00, 0x03}).le32(6, 1000).le16(10, 2).le32(12, 100);
    wmf.need(2000);
    EXPECT_EQ(run(&file_hint_wmf, wmf.b).size, 2000u);
    wmf.le16(10, 0);
    EXPECT_FALSE(run(&file_hint_wmf, wmf.b).accepted);
    Writer placeable(22);
    placeable.bytes(0, {0xD7, 0xCD, 0xC6, 0x9A, 0, 0});
    EXPECT_TRUE(run(&file_hint_wmf, placeable.b).accepted);
    // Byte 17 lies in the reserved field at 16, which is zero in the accepted header.
    placeable.u8(17, 1);
    EXPECT_FALSE(run(&file_hint_wmf, placeable.b).accepted);

    Writer x3f(40);
    x3f.str(0, "FOVb").le32(28, 3000).le32(32, 2000).le32(36, 90);
    EXPECT_TRUE(run(&file_hint_x3f, x3f.b).accepted);
    // The field at 36 is the rotation in degrees; a quarter turn is accepted and 45 is not.
    x3f.le32(36, 45);
    EXPECT_FALSE(run(&file_hint_x3f, x3f.b).accepted);

    Writer xcf(26);
    xcf.str(0, "gimp xcf v002").be32(14, 10).be32(18, 10).be32(22, 2);
    EXPECT_EQ(run(&file_hint_xcf, xcf.b).extension, "xcf");
    // The field at 22 is the image's base type, where 2 (indexed) is the highest value in use.
    xcf.be32(22, 3);
    EXPECT_FALSE(run(&file_hint_xcf, xcf.b).accepted);

    Writer xv(10);
    xv.str(0, "P7 332\n#XV");
    EXPECT_TRUE(run(&file_hint_xv, xv.b).accepted);
    xv.u8(8, 0x07);
    EXPECT_FALSE(run(&file_hint_xv, xv.b).accepted);

    // Told by their signature alone: taken whole, refused with one byte of it changed.
    const std::pair<const file_hint_t *, std::string> plain[] = {{&file_hint_sit, "7100 3.3D 7100"},
                                                                 {&file_hint_wpb, std::string("WPB2\0\0\0\0", 8)},
                                                                 {&file_hint_tpl, std::string("8BTP\0\0\0", 7)}};
    // Two of the signatures contain NULs, which is why they were built with explicit lengths and
    // are copied by size.
    for (const auto &[hint, signature] : plain) {
        Writer w(64);
        w.raw(0, signature.data(), signature.size());
        EXPECT_EQ(run(hint, w.b).extension, hint->extension);
        // Changing the last byte shows that the whole signature is compared, trailing zeros
        // included.
        w.b[signature.size() - 1] ^= 0x20;
        EXPECT_FALSE(run(hint, w.b).accepted) << hint->extension;
    }

    // FontLab: ended after its last footer.
    Writer vfb(3000);
    // The footer is 9 bytes long and starts at 2000, so the file ends at 2009 although 3000 bytes
    // were written.
    vfb.bytes(0, {0x1A, 'W', 'L', 'F', '1', '0', 0x03, 0x00}).bytes(2000, {0, 5, 0, 0, 0, 2, 0, 0, 0});
    EXPECT_EQ(run(&file_hint_vfb, vfb.b).size, 2009u);
}

TEST(Spe, SizeFromDimensions) {
    // Builds only the 4100-byte header; the pixel data would follow it, so the expected sizes are
    // 4100 plus width * height * frames * bytes per pixel.
    auto spe = [](uint16_t x, uint16_t y, int32_t frames, int16_t type) {
        Writer w(4100);
        w.le16(42, x).le16(108, static_cast<uint16_t>(type)).le16(656, y).le32(1446, static_cast<uint32_t>(frames));
        w.le32(2996, 0x01234567).le16(4098, 0x5555);
        return w.b;
    };
    // Type 3 takes two bytes per pixel: 512 * 512 * 10 * 2 + 4100 = 5246980. Type -1 on the next
    // line takes four.
    EXPECT_EQ(run(&file_hint_spe, spe(512, 512, 10, 3)).calculated_file_size, 5246980u);
    EXPECT_EQ(run(&file_hint_spe, spe(512, 512, 10, -1)).calculated_file_size, 4100u + 512 * 512 * 10 * 4);
    // The largest and a negative frame count: no overflow, and no file kept.
    EXPECT_EQ(run(&file_hint_spe, spe(65535, 65535, 0x7FFFFFFF, 0)).size, 0u);
    // The count is stored as its 32-bit two's complement pattern, so the check has to read it as
    // signed to see -5.
    EXPECT_EQ(run(&file_hint_spe, spe(100, 100, -5, 3)).size, 0u);
    Bytes bad = spe(1, 1, 1, 3);
    // Turns the closing 0x5555 mark into 0x5500.
    bad[4098] = 0;
    EXPECT_FALSE(run(&file_hint_spe, bad).accepted);
}

} // namespace
