// bzip2 streams made by the real bzip2 tool in a real search: between random filler, each
// stream runs to the next header; each comes back
// with its bytes and reads back as the text compressed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "carvekit.h"
#include "logcapture.h"
#include "recognizer_kit.h"

namespace {

std::string text_of(const std::string &seed_text, size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; i++)
        text += seed_text + " line " + std::to_string(i * 7919 % 1000003) + "\n";
    return text;
}

// The text compressed by bzip2 in a fresh folder, or empty when the tool failed.
std::vector<uint8_t> bzip2_of(const std::string &seed_text, size_t lines) {
    EngineTempDir dir;
    EngineTempDir::write(dir.path("plain.txt"), text_of(seed_text, lines));
    const std::string cmd = "cd '" + dir.path() + "' && bzip2 -9 plain.txt 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    const std::string b = EngineTempDir::read(dir.path("plain.txt.bz2"));
    return std::vector<uint8_t>(b.begin(), b.end());
}

// What bzip2 reads from a recovered file (it leaves the filler after the stream alone).
std::string bunzip2(const std::vector<uint8_t> &bytes) {
    EngineTempDir dir;
    EngineTempDir::write(dir.path("found.bz2"), std::string(bytes.begin(), bytes.end()));
    const std::string cmd = "cd '" + dir.path() + "' && bzip2 -dcq found.bz2 > plain.txt 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return EngineTempDir::read(dir.path("plain.txt"));
}

TEST(SignatureUnitsSearch, Bzip2StreamsBetweenRandomFiller) {
    const std::vector<uint8_t> first = bzip2_of("recovered notes", 4000);
    const std::vector<uint8_t> last = bzip2_of("another archive", 3000);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(last.empty());
    const uint64_t first_at = 0x8000;
    const uint64_t last_at = (first_at + first.size() + 511) / 512 * 512 + 0x4000;
    const std::vector<uint8_t> image =
        carvekit_image(last_at + (last.size() + 511) / 512 * 512, {{first_at, first}, {last_at, last}});
    const int bz2 = carvekit_format("bz2");
    ASSERT_GE(bz2, 0);
    const carvekit_result r = carvekit_search(image, {bz2});
    ASSERT_EQ(r.files.size(), 2u);
    const carvekit_found &a = r.files[0];
    const carvekit_found &b = r.files[1];
    EXPECT_EQ(a.extension, "bz2");
    EXPECT_EQ(b.extension, "bz2");
    // The first stream has no end of its own: it is kept whole with the filler up to the next.
    EXPECT_EQ(a.offset, first_at);
    EXPECT_EQ(a.offset + a.size, last_at);
    ASSERT_GE(a.bytes.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), a.bytes.begin()));
    // The last one runs to the end of the disk, with the filler of its last block.
    EXPECT_EQ(b.offset, last_at);
    EXPECT_EQ(b.size, (last.size() + 511) / 512 * 512);
    ASSERT_GE(b.bytes.size(), last.size());
    EXPECT_TRUE(std::equal(last.begin(), last.end(), b.bytes.begin()));
    // Both come back as bzip2 reads them: the text that was compressed.
    EXPECT_EQ(bunzip2(a.bytes), text_of("recovered notes", 4000));
    EXPECT_EQ(bunzip2(b.bytes), text_of("another archive", 3000));
}

} // namespace
