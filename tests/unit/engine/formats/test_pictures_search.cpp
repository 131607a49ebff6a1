// The picture, icon and font recognisers in a real search: the samples that the Debian
// tools make, between random filler on one image, come back with their extension, time and
// bytes.
#include <gtest/gtest.h>

#include <map>

#include "recognizer_kit.h"
#include "carvekit.h"

namespace {

struct Placed {
    std::string name;
    std::string extension;
    uint64_t offset;
    recognizer_kit::Bytes bytes;
    bool exact; // false: the format has no end of its own and runs to the next header
    int32_t time;
};

TEST(PicturesSearch, SamplesBetweenRandomFillerComeBack) {
    const struct {
        const char *name, *extension;
        bool exact;
        int32_t time;
    } samples[] = {
        {"photo-baseline.jpg", "jpg", true, 0},  {"photo-progressive.jpg", "jpg", true, 0},
        {"photo-exif.jpg", "jpg", true, 1435673109}, {"picture.png", "png", true, 0},
        {"picture.mng", "mng", true, 0},         {"picture.jng", "jng", true, 0},
        {"picture.gif", "gif", true, 0},         {"icon.ico", "ico", true, 0},
        {"icon.icns", "icns", true, 0},          {"font.ttf", "ttf", true, 0},
        {"picture-le.tif", "tif", false, 0},     {"picture-be.tif", "tif", false, 0},
        {"picture.psd", "psd", false, 0},        {"picture.pcx", "pcx", false, 0},
    };
    std::vector<Placed> placed;
    std::vector<carvekit_piece> pieces;
    uint64_t at = 0x8000;
    for (const auto &s : samples) {
        Placed p{s.name, s.extension, at, recognizer_kit::sample(s.name), s.exact, s.time};
        ASSERT_FALSE(p.bytes.empty()) << s.name;
        pieces.push_back({at, p.bytes});
        at = (at + p.bytes.size() + 511) / 512 * 512 + 0x3000; // 12 KiB of filler between
        placed.push_back(p);
    }
    const std::vector<uint8_t> image = carvekit_image(at + 0x10000, pieces);
    std::vector<int> formats;
    for (const char *extension : {"jpg", "png", "gif", "ico", "icns", "ttf", "tif", "psd", "pcx", "emf", "icc",
                                  "psb", "pct", "woff", "wmf", "xcf", "pnm", "mrw", "raf", "orf", "rw2", "spe"}) {
        const int number = carvekit_format(extension);
        ASSERT_GE(number, 0) << extension;
        formats.push_back(number);
    }
    const carvekit_result r = carvekit_search(image, formats);
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files)
        found[f.offset] = &f;
    EXPECT_EQ(r.files.size(), placed.size());
    for (size_t k = 0; k < placed.size(); k++) {
        const Placed &p = placed[k];
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(found.count(p.offset)) << "not found at " << p.offset;
        const carvekit_found &f = *found[p.offset];
        EXPECT_EQ(f.extension, p.extension);
        EXPECT_EQ(f.time, p.time);
        if (p.exact) {
            EXPECT_EQ(f.size, p.bytes.size());
            EXPECT_TRUE(f.bytes == p.bytes);
        } else {
            // Kept whole, with the filler up to the next sample's header after it.
            ASSERT_GE(f.bytes.size(), p.bytes.size());
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), f.bytes.begin()));
            if (k + 1 < placed.size()) {
                EXPECT_EQ(f.offset + f.size, placed[k + 1].offset);
            }
        }
    }
}

} // namespace
