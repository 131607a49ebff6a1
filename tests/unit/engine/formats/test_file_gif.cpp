// GIF, EMF, ICO, ICNS, ICC and ZoomBrowser info: ImageMagick's and png2icns's files carved
// back whole, and one table of crafted headers and records for each format's rules.
#include <gtest/gtest.h>

#include "recognizer_kit.h"
#include "formats/file_emf.h"
#include "formats/file_gif.h"
#include "formats/file_icc.h"
#include "formats/file_icns.h"
#include "formats/file_ico.h"
#include "formats/file_info.h"

using namespace recognizer_kit;

namespace {

TEST(IconSamples, GifIcoAndIcnsComeBackWhole) {
    struct {
        const char *name;
        const file_hint_t *hint;
    } cases[] = {{"picture.gif", &file_hint_gif}, {"icon.ico", &file_hint_ico}, {"icon.icns", &file_hint_icns}};
    for (const auto &c : cases) {
        const Bytes file = sample(c.name);
        ASSERT_FALSE(file.empty());
        const Result r = carve(c.hint, in_filler(file), 512);
        ASSERT_TRUE(r.accepted) << c.name;
        EXPECT_EQ(r.extension, c.hint->extension);
        EXPECT_EQ(r.size, file.size()) << c.name;
    }
}

// A GIF89a of w x h with the flags byte at 10, a table when asked, one image and the trailer.
Bytes gif(uint8_t flags, bool trailer = true) {
    Writer w;
    w.str(0, "GIF89a").le16(6, 10).le16(8, 10).u8(10, flags);
    size_t p = 13 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0);
    w.bytes(p, {0x21, 0xF9, 0x04, 0, 0, 0, 0, 0});   // graphic control extension
    p += 8;
    w.bytes(p, {0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0x00, 0x02});
    p += 11;
    for (int k = 0; k < 5; k++) {                    // five sub-blocks of 200 bytes
        w.u8(p, 200);
        w.need(p + 201);
        p += 201;
    }
    w.u8(p++, 0);
    if (trailer)
        w.u8(p, 0x3B);
    return w.b;
}

TEST(Gif, Blocks) {
    const Bytes g = gif(0xF7);
    const Result r = carve(&file_hint_gif, in_filler(g), 512);
    EXPECT_EQ(r.calculated_file_size, 13u + 768); // the first block after a 256-colour table
    EXPECT_EQ(r.size, g.size());
    EXPECT_EQ(carve(&file_hint_gif, in_filler(gif(0x00)), 512).size, gif(0x00).size());
    // Cut after a sub-block: no 00 3B at the end.
    Bytes cut = gif(0x00, false);
    cut.pop_back();
    EXPECT_EQ(carve(&file_hint_gif, in_filler(cut, 1024), 512).size, 0u);
    // No table and a trailer right away: neither 2C nor 21.
    Bytes empty = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
    EXPECT_FALSE(carve(&file_hint_gif, in_filler(empty), 512).accepted);
    // An unknown block byte drops the file.
    Bytes bad = gif(0x00);
    bad[13 + 8] = 0x99;
    const Result b = carve(&file_hint_gif, in_filler(bad), 512);
    EXPECT_EQ(b.last, DC_ERROR);
}

// An EMF header record of size 108, records of the given sizes, then the EOF record.
Bytes emf(std::initializer_list<uint32_t> sizes, bool eof = true) {
    Writer w(108);
    w.le32(0, 1).le32(4, 108).str(40, " EMF").le32(44, 0x10000).le32(48, 1000).le32(52, 3);
    size_t p = 108;
    for (uint32_t s : sizes) {
        w.le32(p, 0x4C).le32(p + 4, s);
        w.need(p + (s < 4096 ? s : 8));
        p += s;
    }
    if (eof)
        w.le32(p, 14).le32(p + 4, 20).need(p + 20);
    return w.b;
}

TEST(Emf, RecordsAndHostileSizes) {
    for (uint32_t s : {200u, 100u, 104u, 108u}) { // EOF records at 496, 500 and 504 of a block too
        const Bytes e = emf({s, 300, 500});
        EXPECT_EQ(carve(&file_hint_emf, in_filler(e), 512).size, e.size()) << s;
    }
    const Result six = carve(&file_hint_emf, in_filler(emf({6})), 512);
    EXPECT_EQ(six.last, DC_ERROR);
    // Sizes beyond 1 MiB or wrapping: dropped, nothing read outside the window.
    for (uint32_t s : {1048580u, 0xFFFFFFFCu}) {
        const Result r = carve(&file_hint_emf, in_filler(emf({s}, false)), 512);
        EXPECT_EQ(r.last, DC_ERROR) << s;
        EXPECT_EQ(r.size, 0u);
    }
    // A record chain that jumps 1 MiB ahead, past the disk's end: never ended, rejected.
    const Result far = carve(&file_hint_emf, in_filler(emf({1048576}, false)), 512);
    EXPECT_EQ(far.size, 0u);
    // The header's own tests.
    Bytes h = emf({});
    h[58] = 1;
    EXPECT_FALSE(carve(&file_hint_emf, in_filler(h), 512).accepted);
}

TEST(Ico, DirectoryRules) {
    auto ico = [](std::initializer_list<std::array<uint32_t, 4>> entries) {
        Writer w;
        w.le16(0, 0).le16(2, 1).le16(4, static_cast<uint16_t>(entries.size()));
        size_t k = 0;
        for (const auto &e : entries) {
            const size_t at = 6 + 16 * k++;
            w.u8(at, static_cast<uint8_t>(e[0])).u8(at + 1, static_cast<uint8_t>(e[0])).le16(at + 4, 1).le16(at + 6, static_cast<uint16_t>(e[1]));
            w.le32(at + 8, e[2]).le32(at + 12, e[3]);
            w.need(e[2] + e[3]);
        }
        return w.b;
    };
    const Result two = carve(&file_hint_ico, in_filler(ico({{32, 32, 744, 38}, {16, 32, 296, 782}})), 512);
    EXPECT_EQ(two.size, 1078u);
    EXPECT_FALSE(carve(&file_hint_ico, in_filler(ico({{20, 32, 744, 22}})), 512).accepted);
    EXPECT_FALSE(carve(&file_hint_ico, in_filler(ico({{32, 3, 744, 22}})), 512).accepted);
    EXPECT_FALSE(carve(&file_hint_ico, in_filler(ico({{32, 32, 0, 22}})), 512).accepted);
    EXPECT_FALSE(carve(&file_hint_ico, in_filler(ico({{32, 32, 744, 21}})), 512).accepted);
}

TEST(IcnsIccInfo, HeaderTables) {
    Writer icns(2000);
    icns.str(0, "icns").be32(4, 2000).str(8, "ic07").be32(12, 1992);
    EXPECT_EQ(carve(&file_hint_icns, in_filler(icns.b), 512).size, 2000u);
    icns.be32(12, 1993);
    EXPECT_FALSE(carve(&file_hint_icns, in_filler(icns.b), 512).accepted);
    icns.be32(12, 100).str(8, "xxxx");
    EXPECT_FALSE(carve(&file_hint_icns, in_filler(icns.b), 512).accepted);

    Writer icc(3000);
    icc.be32(0, 3000).str(36, "acsp");
    EXPECT_EQ(carve(&file_hint_icc, in_filler(icc.b), 512).size, 3000u);
    icc.be32(0, 127);
    EXPECT_FALSE(carve(&file_hint_icc, in_filler(icc.b), 512).accepted);
    icc.be32(0, 3000).u8(110, 1);
    EXPECT_FALSE(carve(&file_hint_icc, in_filler(icc.b), 512).accepted);
    // Less carved than announced: rejected.
    Writer big(200);
    big.be32(0, 100000).str(36, "acsp");
    Bytes disk = big.b;
    EXPECT_EQ(carve(&file_hint_icc, disk, 0).size, 0u);

    Writer zbex(100);
    zbex.str(0, "zbex").bytes(4, {0x04, 0, 0, 0x4C, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x04, 0, 0});
    const Result info = carve(&file_hint_info, in_filler(zbex.b), 512);
    EXPECT_TRUE(info.accepted);
    EXPECT_EQ(info.extension, "info");
    zbex.u8(19, 1);
    EXPECT_FALSE(carve(&file_hint_info, in_filler(zbex.b), 512).accepted);
}

} // namespace
