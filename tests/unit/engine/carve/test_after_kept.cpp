// Files that follow a file the search keeps on past the next headers: a PDF runs on until
// its last %%EOF is known, a ZIP until its end record.  Once the kept file is cut back to
// its end, the blocks after that end are searched as if no file had been in progress, so a
// text that the file in progress had swallowed starts its own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "carve/qucfg.h"
#include "carvekit.h"
#include "formats/recognizer_kit.h"

namespace {

uint64_t blocks(const uint64_t n) { return (n + 511) / 512 * 512; }

// The formats chosen at start.
std::vector<int> default_formats() {
    std::vector<unsigned int> saved;
    for (int i = 0; list_file_enable[i].file_hint != nullptr; i++)
        saved.push_back(list_file_enable[i].enable);
    reset_list_file_enable(list_file_enable);
    std::vector<int> chosen;
    for (int i = 0; list_file_enable[i].file_hint != nullptr; i++)
        if (list_file_enable[i].enable != 0)
            chosen.push_back(i);
    for (size_t i = 0; i < saved.size(); i++)
        list_file_enable[i].enable = saved[i];
    return chosen;
}

struct Layout {
    const char *name;
    const char *group;
    const char *extension;
    uint64_t zeros; // bytes of zeros between the file's last block and the text
};

// The file at 64 KiB, random bytes to its last block's end, then the zeros, then the text
// of the GPL, random bytes to its last block's end, a JPEG photo, then random bytes to the
// image's end: the three files come back, each whole (the text perhaps with a few bytes of
// the filler after it).
TEST(AfterKept, ATextAfterAKeptFileIsFound) {
    const recognizer_kit::Bytes text = recognizer_kit::sample("gpl.txt", "kept");
    const recognizer_kit::Bytes photo = recognizer_kit::sample("photo-progressive.jpg", "pictures");
    const std::vector<int> formats = default_formats();
    for (const Layout &layout : {Layout{"letter.pdf", "kept", "pdf", 0},
                                 Layout{"letter.pdf", "kept", "pdf", 2 << 20},
                                 Layout{"notes.zip", "kept", "zip", 0},
                                 Layout{"photo-baseline.jpg", "pictures", "jpg", 0}}) {
        SCOPED_TRACE(std::string(layout.name) + " then " + std::to_string(layout.zeros) +
                     " zeros");
        const recognizer_kit::Bytes file = recognizer_kit::sample(layout.name, layout.group);
        const uint64_t a = 0x10000;
        const uint64_t z = a + blocks(file.size());
        const uint64_t b = z + layout.zeros;
        const uint64_t c = b + blocks(text.size());
        std::vector<carvekit_piece> pieces = {{a, file}, {b, text}, {c, photo}};
        if (layout.zeros > 0)
            pieces.push_back({z, std::vector<uint8_t>(layout.zeros, 0)});
        const std::vector<uint8_t> image = carvekit_image(c + (1 << 20), pieces);
        const carvekit_result r = carvekit_search(image, formats);
        EXPECT_GE(r.files.size(), 3u);
        if (r.files.size() < 3)
            continue;
        EXPECT_EQ(r.files[0].offset, a);
        EXPECT_EQ(r.files[0].extension, layout.extension);
        EXPECT_TRUE(r.files[0].bytes == file) << r.files[0].size << " bytes, not " << file.size();
        EXPECT_EQ(r.files[1].offset, b);
        EXPECT_EQ(r.files[1].extension, "txt");
        // The text runs on over the filler after it as far as that reads as text, within
        // its last block.
        EXPECT_LE(r.files[1].size, blocks(text.size()));
        EXPECT_TRUE(r.files[1].bytes.size() >= text.size() &&
                    std::equal(text.begin(), text.end(), r.files[1].bytes.begin()));
        // The photo in the block after the text's last one, whose header ended the file in
        // progress before the search went back, is found once, whole.
        EXPECT_EQ(r.files[2].offset, c);
        EXPECT_EQ(r.files[2].extension, "jpg");
        EXPECT_TRUE(r.files[2].bytes == photo);
    }
}

} // namespace
