// The OpenPGP recogniser in a real search: gpg's encrypted messages and exported key block,
// between random filler on one image, come back whole with their extension.
#include <gtest/gtest.h>

#include <map>

#include "recognizer_kit.h"
#include "carvekit.h"

namespace {

TEST(SystemSearch, GpgOutputsBetweenRandomFillerComeBack) {
    const char *names[] = {"message.gpg", "to-key.gpg", "pubkey.gpg"};
    std::vector<recognizer_kit::Bytes> samples;
    std::vector<uint64_t> offsets;
    std::vector<carvekit_piece> pieces;
    uint64_t at = 0x8000;
    for (const char *name : names) {
        recognizer_kit::Bytes bytes = recognizer_kit::sample(name, "system");
        ASSERT_FALSE(bytes.empty()) << name;
        // An OpenPGP stream has no end mark: it ends where the next byte is no packet tag,
        // as in the zeroed slack after a file's last byte in its cluster.
        recognizer_kit::Bytes piece = bytes;
        piece.resize((piece.size() / 512 + 1) * 512, 0);
        pieces.push_back({at, piece});
        offsets.push_back(at);
        samples.push_back(bytes);
        at += piece.size() + 0x3000; // 12 KiB of random filler between
    }
    const std::vector<uint8_t> image = carvekit_image(at + 0x10000, pieces);
    const int gpg = carvekit_format("gpg");
    ASSERT_GE(gpg, 0);
    const carvekit_result r = carvekit_search(image, {gpg});
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files)
        found[f.offset] = &f;
    EXPECT_EQ(r.files.size(), samples.size());
    for (size_t k = 0; k < samples.size(); k++) {
        SCOPED_TRACE(names[k]);
        ASSERT_TRUE(found.count(offsets[k])) << "not found at " << offsets[k];
        const carvekit_found &f = *found[offsets[k]];
        EXPECT_EQ(f.extension, "gpg");
        EXPECT_EQ(f.size, samples[k].size());
        EXPECT_TRUE(f.bytes == samples[k]);
    }
}

} // namespace
