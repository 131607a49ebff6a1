// JPEGs of several scans with tables between them, made by cjpeg, in a real search: each
// comes back whole at its offset from between random filler. libjpeg writes an arithmetic
// picture's conditioning tables before each of its scans, and a restart interval set in
// rows before each scan whose rows of MCUs differ from the last's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "carvekit.h"
#include "recognizer_kit.h"

namespace {

std::vector<uint8_t> cjpeg_picture(const std::string &name, const std::string &options) {
    const std::string out = ::testing::TempDir() + "/search-" + std::to_string(getpid()) + "-" + name + ".jpg";
    const std::string command =
        "convert -seed 5 -size 320x240 plasma:fractal ppm:- | cjpeg " + options + " > '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return recognizer_kit::read_file(out);
}

TEST(JpegSearch, PicturesWithTablesBetweenTheirScansComeBackWhole) {
    const std::vector<std::vector<uint8_t>> pictures = {
        cjpeg_picture("arith-progressive", "-quality 85 -arithmetic -progressive"),
        cjpeg_picture("progressive-restart-rows", "-quality 85 -progressive -restart 1"),
    };
    std::vector<carvekit_piece> pieces;
    uint64_t at = 0x8000;
    for (const std::vector<uint8_t> &p : pictures) {
        ASSERT_GT(p.size(), 8192u);
        pieces.push_back({at, p});
        at = (at + p.size() + 511) / 512 * 512 + 0x3000;
    }
    const carvekit_result r = carvekit_search(carvekit_image(at + 0x10000, pieces), {carvekit_format("jpg")});
    ASSERT_EQ(r.files.size(), pieces.size());
    for (size_t k = 0; k < pieces.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r.files[k].offset, pieces[k].offset);
        EXPECT_EQ(r.files[k].size, pieces[k].bytes.size());
        EXPECT_TRUE(r.files[k].bytes == pieces[k].bytes);
    }
}

} // namespace
