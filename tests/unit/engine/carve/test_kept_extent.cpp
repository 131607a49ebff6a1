// Files kept by their second chance past the blocks the search gave them: a document found
// by its trailer, an archive by the size in its header.  On a fragmented disk the bytes they
// are kept over hold other files, whose headers still start files of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carvekit.h"
#include "formats/recognizer_kit.h"

namespace {

uint64_t blocks(const uint64_t n) { return (n + 511) / 512 * 512; }

struct Split {
    const char *name;
    const char *group;
    const char *extension;
    size_t first_part; // bytes of the file before the other files, a multiple of 512
};

// The file's first part, a JPEG and a PNG in the clusters after it, then the file's rest,
// each on a 512-byte boundary with random filler between: the kept file runs on over the
// JPEG and the PNG, which come back whole all the same.
TEST(KeptExtent, FilesUnderAFileKeptByItsSizeOrTrailerAreFoundWhole) {
    const recognizer_kit::Bytes jpeg = recognizer_kit::sample("photo-baseline.jpg", "pictures");
    const recognizer_kit::Bytes png = recognizer_kit::sample("picture.png", "pictures");
    for (const Split &split : {Split{"print.pdf", "documents", "pdf", 1024},
                               Split{"archive.7z", "exact", "7z", 1024}}) {
        SCOPED_TRACE(split.name);
        const recognizer_kit::Bytes file = recognizer_kit::sample(split.name, split.group);
        ASSERT_GT(file.size(), split.first_part + 512);
        const uint64_t a = 0x10000;
        const uint64_t b = a + split.first_part;
        const uint64_t c = b + blocks(jpeg.size());
        const uint64_t d = c + blocks(png.size());
        const recognizer_kit::Bytes head(file.begin(), file.begin() + split.first_part);
        const recognizer_kit::Bytes rest(file.begin() + split.first_part, file.end());
        const std::vector<uint8_t> image =
            carvekit_image(4 << 20, {{a, head}, {b, jpeg}, {c, png}, {d, rest}});
        const carvekit_result r =
            carvekit_search(image, {carvekit_format(split.extension), carvekit_format("jpg"),
                                    carvekit_format("png")});
        ASSERT_EQ(r.files.size(), 3u);
        // The kept file starts where its header lies and runs over the other two (the PDF to
        // its trailer, the 7z archive for the size its header gives).
        EXPECT_EQ(r.files[0].offset, a);
        EXPECT_EQ(r.files[0].extension, split.extension);
        EXPECT_GE(r.files[0].size, d - a);
        EXPECT_EQ(r.files[1].offset, b);
        EXPECT_EQ(r.files[1].extension, "jpg");
        EXPECT_TRUE(r.files[1].bytes == jpeg);
        EXPECT_EQ(r.files[2].offset, c);
        EXPECT_EQ(r.files[2].extension, "png");
        EXPECT_TRUE(r.files[2].bytes == png);
    }
}

} // namespace
