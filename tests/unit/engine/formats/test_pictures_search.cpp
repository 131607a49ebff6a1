// The picture, icon and font recognisers in a real search: the samples that the Debian
// tools make, between random filler on one image, come back with their extension, time and
// bytes.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(PicturesSearch, SamplesBetweenRandomFillerComeBack) {
    expect_samples_found("pictures",
                         {
                             {"photo-baseline.jpg", "jpg"},
                             {"photo-progressive.jpg", "jpg"},
                             {"photo-exif.jpg", "jpg", true, 1435673109},
                             {"picture.png", "png"},
                             {"picture.mng", "mng"},
                             {"picture.jng", "jng"},
                             {"picture.gif", "gif"},
                             {"icon.ico", "ico"},
                             {"icon.icns", "icns"},
                             {"font.ttf", "ttf"},
                             {"picture-le.tif", "tif", false},
                             {"picture-be.tif", "tif", false},
                             {"picture.psd", "psd", false},
                             {"picture.pcx", "pcx", false},
                         },
                         {"jpg", "png", "gif", "ico", "icns", "ttf", "tif", "psd", "pcx", "emf", "icc", "psb", "pct",
                          "woff", "wmf", "xcf", "pnm", "mrw", "raf", "orf", "rw2", "spe"});
}

} // namespace
