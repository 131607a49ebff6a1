// Photoshop documents: ImageMagick's PSD walked to its image data, the header's limits,
// and documents broken inside or after their sections (PSD and PSB).
#include <gtest/gtest.h>

#include "recognizer_kit.h"
#include "formats/file_psb.h"
#include "formats/file_psd.h"

using namespace recognizer_kit;

namespace {

// A header of the given version and fields, then sections of the given lengths.
Bytes document(int version, uint16_t channels, uint32_t height, uint32_t width, uint16_t depth,
               std::initializer_list<uint32_t> sections) {
    Writer w(26);
    w.str(0, "8BPS").be16(4, static_cast<uint16_t>(version)).be16(12, channels).be32(14, height).be32(18, width);
    w.be16(22, depth).be16(24, 3);
    size_t p = 26;
    for (uint32_t length : sections) {
        if (version == 1) {
            w.be32(p, length);
            p += 4;
        } else {
            w.be64(p, length);
            p += 8;
        }
        w.need(p + length);
        p += length;
    }
    return w.b;
}

TEST(PsdHeader, Limits) {
    struct {
        uint16_t channels;
        uint32_t height;
        uint16_t depth;
        bool accepted;
    } cases[] = {{3, 100, 8, true}, {57, 100, 8, false}, {3, 30001, 8, false},
                 {3, 100, 4, false}, {3, 100, 1, true},  {3, 100, 16, true}};
    for (const auto &c : cases) {
        const Bytes d = document(1, c.channels, c.height, 100, c.depth, {0, 0, 0});
        EXPECT_EQ(carve(&file_hint_psd, in_filler(d), 512).accepted, c.accepted)
            << c.channels << " " << c.height << " " << c.depth;
    }
    EXPECT_TRUE(carve(&file_hint_psb, in_filler(document(2, 3, 40000, 40000, 8, {0, 0, 0})), 512).accepted);
    EXPECT_EQ(get_be64(document(2, 1, 1, 1, 8, {0x1234}).data(), 26), 0x1234u);
}

TEST(PsdSections, WalkAndCut) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version == 1 ? "psd" : "psb");
        const file_hint_t *hint = version == 1 ? &file_hint_psd : &file_hint_psb;
        // Three sound sections: no file check; the document runs to the disk's end here.
        const Bytes whole = document(version, 3, 10, 10, 8, {768, 3000, 1200});
        const Result r = carve(hint, in_filler(whole, 20000), 512);
        EXPECT_EQ(r.size, r.carved);
        // Interrupted inside the image resources: rejected.  (The filler that follows is
        // read as the layer section's length: it ends the walk or points far ahead.)
        Bytes inside = document(version, 3, 10, 10, 8, {768, 3000});
        inside.erase(inside.end() - 1000, inside.end());
        EXPECT_EQ(carve(hint, inside, 0).size, 0u);
        // The data ends right after the image resources, before the layer section's length
        // is seen: cut to the section's end plus the largest image data (1 x 8 x 1 x 4 / 8).
        Bytes after = document(version, 1, 1, 4, 8, {768, version == 1 ? 214u : 206u});
        ASSERT_EQ(after.size(), 1016u);
        after.resize(after.size() + 4, 0);
        const Result c = carve(hint, after, 0);
        EXPECT_EQ(c.carved, 1024u);
        EXPECT_EQ(c.size, 1020u);
    }
}

TEST(PsdSamples, ImageMagickDocumentKeptWhole) {
    const Bytes psd = sample("picture.psd");
    ASSERT_FALSE(psd.empty());
    const Result r = carve(&file_hint_psd, in_filler(psd), 512);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.extension, "psd");
    EXPECT_GE(r.size, psd.size()); // the image data has no end mark: it runs on
    EXPECT_EQ(psd_image_data_size_max, 3u * 8 * 46 * 70 / 8);
}

} // namespace
