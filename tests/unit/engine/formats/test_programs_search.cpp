// The program recognisers in a real search: an ELF program built by the compiler and PE
// images linked by ld or made by objcopy, stripped or with their symbol and string tables
// (one past the first 64 KiB), between random filler, come back with their extension and
// bytes.
#include <gtest/gtest.h>

#include <map>

#include "recognizer_kit.h"
#include "carvekit.h"

namespace {

uint32_t le32(const recognizer_kit::Bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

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
                          {"symbols.exe", "exe"}, {"symbols.dll", "dll"},
                          {"converted.exe", "exe"}, {"program.elf", "elf"}}) {
        Placed p{s.first, s.second, at, recognizer_kit::sample(s.first, "programs")};
        ASSERT_FALSE(p.bytes.empty()) << s.first;
        if (p.name == "symbols.exe" || p.name == "symbols.dll" || p.name == "converted.exe") {
            // Unstripped: strings follow the symbols up to the image's end (the dll's past
            // the 64 KiB a header check sees).
            const uint32_t pe = le32(p.bytes, 60);
            const uint64_t strings = le32(p.bytes, pe + 12) + 18ull * le32(p.bytes, pe + 16);
            ASSERT_EQ(strings + le32(p.bytes, strings), p.bytes.size()) << s.first;
            ASSERT_GT(le32(p.bytes, strings), 4u) << s.first;
            if (p.name == "symbols.dll") {
                ASSERT_GT(strings, 65536u);
            }
        }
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
            // Sized from the section table and the symbol and string tables, dated from
            // the link time.
            EXPECT_EQ(f.size, p.bytes.size());
            EXPECT_TRUE(f.bytes == p.bytes);
            EXPECT_EQ(f.time, static_cast<int32_t>(le32(p.bytes, le32(p.bytes, 60) + 8)));
        } else {
            // No end of its own: kept whole, with the filler up to the image's end.
            ASSERT_GE(f.bytes.size(), p.bytes.size());
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), f.bytes.begin()));
            EXPECT_EQ(f.offset + f.size, end);
        }
    }
}

} // namespace
