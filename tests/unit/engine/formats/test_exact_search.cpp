// The formats that carry their own size or end in a real search: archives, pictures, sound
// and video made by the Debian tools, between random filler on one image, come back with
// their extension, time and bytes.
#include <gtest/gtest.h>

#include <map>

#include "sample_search.h"

namespace {

TEST(ExactSearch, SamplesBetweenRandomFillerComeBack) {
    // An ARJ archive's time is the later of its two header times, as they stand.
    const recognizer_kit::Bytes arj = recognizer_kit::sample("archive.arj", "exact");
    ASSERT_GE(arj.size(), 20u);
    const auto le32 = [&](size_t o) {
        return uint32_t(arj[o]) | uint32_t(arj[o + 1]) << 8 | uint32_t(arj[o + 2]) << 16 | uint32_t(arj[o + 3]) << 24;
    };
    const int32_t arj_time = static_cast<int32_t>(std::max(le32(12), le32(16)));
    expect_samples_found("exact",
                         {
                             {"picture.bmp", "bmp"},
                             {"picture3.bmp", "bmp"},
                             {"archive.7z", "7z"},
                             {"archive.cab", "cab"},
                             {"archive.arj", "arj", true, arj_time},
                             {"tone.aif", "aif"},
                             {"tone.au", "au"},
                             {"tone.wma", "wma", true, 1435673109},
                             {"clip.wmv", "wmv", true, 1435673109},
                             {"picture.djv", "djv"},
                         },
                         {"bmp", "7z", "cab", "arj", "aif", "au", "asf", "djv", "caf", "dpx", "bpg", "chm", "dex",
                          "1cd", "d2s", "dst", "ace", "bkf", "crw", "cwk"});
}

TEST(ExactSearch, CafFilesEndAtTheZeroSlackAfterThem) {
    // A Core Audio file has no total size: its chunk walk ends at the zero bytes that follow
    // the file in its last block.
    const recognizer_kit::Bytes caf = recognizer_kit::sample("tone.caf", "exact");
    ASSERT_FALSE(caf.empty());
    recognizer_kit::Bytes piece = caf;
    piece.resize((caf.size() / 512 + 1) * 512, 0);
    const uint64_t first = 0x8000;
    const uint64_t second = first + piece.size() + 0x3000;
    const std::vector<uint8_t> image = carvekit_image(second + piece.size() + 0x10000, {{first, piece}, {second, piece}});
    const carvekit_result r = carvekit_search(image, {carvekit_format("caf")});
    ASSERT_EQ(r.files.size(), 2u);
    for (const carvekit_found &f : r.files) {
        EXPECT_EQ(f.extension, "caf");
        EXPECT_TRUE(f.bytes == caf);
    }
    EXPECT_EQ(r.files[0].offset, first);
    EXPECT_EQ(r.files[1].offset, second);
}

} // namespace
