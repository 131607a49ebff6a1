// The picture, icon and font recognisers in a real search: the samples that the Debian
// tools make, between random filler on one image, come back with their extension, time and
// bytes.
#include <gtest/gtest.h>

#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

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
    std::vector<SearchSample> placed;
    for (const auto &s : samples)
        placed.push_back({.what = s.name, .bytes = sample(s.name), .extension = s.extension, .exact = s.exact,
                          .time = s.time});
    search_samples(placed, {"jpg", "png", "gif", "ico", "icns", "ttf", "tif", "psd", "pcx", "emf", "icc", "psb",
                            "pct", "woff", "wmf", "xcf", "pnm", "mrw", "raf", "orf", "rw2", "spe"});
}

} // namespace
