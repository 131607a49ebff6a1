// The program recognisers in a real search: an ELF program built by the compiler and PE
// images linked by ld, between random filler, come back with their extension and bytes.
#include <gtest/gtest.h>

#include <map>

#include "recognizer_kit.h"
#include "carvekit.h"

namespace {

TEST(ProgramsSearch, SamplesBetweenRandomFillerComeBack) {
    struct Placed {
        std::string name, extension;
        uint64_t offset;
        recognizer_kit::Bytes bytes;
    };
    std::vector<Placed> placed;
    std::vector<carvekit_piece> pieces;
    uint64_t at = 0x8000;
    for (const auto &s : {std::pair{"program.exe", "exe"}, {"library.dll", "dll"},
                          {"program.elf", "elf"}}) {
        Placed p{s.first, s.second, at, recognizer_kit::sample(s.first, "programs")};
        ASSERT_FALSE(p.bytes.empty()) << s.first;
        pieces.push_back({at, p.bytes});
        at = (at + p.bytes.size() + 511) / 512 * 512 + 0x3000;
        placed.push_back(p);
    }
    const uint64_t end = at + 0x10000;
    const std::vector<uint8_t> image = carvekit_image(end, pieces);
    const carvekit_result r =
        carvekit_search(image, {carvekit_format("exe"), carvekit_format("elf")});
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files)
        found[f.offset] = &f;
    EXPECT_EQ(r.files.size(), placed.size());
    for (const Placed &p : placed) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(found.count(p.offset)) << "not found at " << p.offset;
        const carvekit_found &f = *found[p.offset];
        EXPECT_EQ(f.extension, p.extension);
        if (p.extension != "elf") {
            // Sized from the section table, dated from the link time.
            EXPECT_TRUE(f.bytes == p.bytes);
            const uint32_t pe = p.bytes[60] | (p.bytes[61] << 8);
            const uint32_t stamp = p.bytes[pe + 8] | (p.bytes[pe + 9] << 8) |
                                   (p.bytes[pe + 10] << 16) | (uint32_t(p.bytes[pe + 11]) << 24);
            EXPECT_EQ(f.time, static_cast<int32_t>(stamp));
        } else {
            // No end of its own: kept whole, with the filler up to the image's end.
            ASSERT_GE(f.bytes.size(), p.bytes.size());
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), f.bytes.begin()));
            EXPECT_EQ(f.offset + f.size, end);
        }
    }
}

} // namespace
