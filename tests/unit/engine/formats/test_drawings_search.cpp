// The drawing recognisers in a real search: DXF drawings written by Debian's DXF library and
// an InDesign document with object streams behind its pages, between random filler, come
// back byte-identical with their extensions.
#include <gtest/gtest.h>

#include <map>

#include "carvekit.h"
#include "recognizer_kit.h"

namespace {

// Two master pages of a 3-page document (the second one newer), one object stream.
recognizer_kit::Bytes indd_sample() {
    static const uint8_t guid[24] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5, 0xBD, 0x31, 0xEF, 0xE7,
                                     0xFE, 0x74, 0xB7, 0x1D, 'D',  'O',  'C',  'U',  'M',  'E',  'N',  'T'};
    static const uint8_t marker[16] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                       0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};
    recognizer_kit::Writer w(3 * 4096);
    for (const size_t at : {size_t(0), size_t(4096)})
        w.raw(at, guid, sizeof(guid)).u8(at + 24, 1).le32(at + 264, at == 0 ? 1 : 2).le32(at + 280, 3);
    const recognizer_kit::Bytes stream = recognizer_kit::filler(5000, 99);
    w.raw(3 * 4096, marker, sizeof(marker)).le32(3 * 4096 + 24, stream.size());
    w.raw(3 * 4096 + 32, stream.data(), stream.size());
    w.raw(3 * 4096 + 32 + stream.size(), marker, sizeof(marker)).le32(3 * 4096 + 56 + stream.size(), stream.size());
    w.need(4 * 4096 + 4096); // the stream ends inside the fourth page, padded to the fifth
    return w.b;
}

TEST(DrawingsSearch, SamplesBetweenRandomFillerComeBack) {
    struct Placed {
        std::string extension;
        uint64_t offset;
        recognizer_kit::Bytes bytes;
    };
    std::vector<Placed> placed;
    std::vector<carvekit_piece> pieces;
    uint64_t at = 0x8000;
    const std::vector<std::pair<std::string, recognizer_kit::Bytes>> samples = {
        {"indd", indd_sample()},
        {"dxf", recognizer_kit::sample("lines.dxf", "drawings")},
        {"dxf", recognizer_kit::sample("plan.dxf", "drawings")},
    };
    for (const auto &[extension, bytes] : samples) {
        ASSERT_FALSE(bytes.empty());
        placed.push_back({extension, at, bytes});
        pieces.push_back({at, bytes});
        at = (at + bytes.size() + 511) / 512 * 512 + 0x3000;
    }
    const std::vector<uint8_t> image = carvekit_image(at + 0x10000, pieces);
    const carvekit_result r = carvekit_search(image, {carvekit_format("indd"), carvekit_format("dxf")});
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files)
        found[f.offset] = &f;
    EXPECT_EQ(r.files.size(), placed.size());
    for (const Placed &p : placed) {
        SCOPED_TRACE(p.extension + " at " + std::to_string(p.offset));
        ASSERT_TRUE(found.count(p.offset));
        EXPECT_EQ(found[p.offset]->extension, p.extension);
        EXPECT_TRUE(found[p.offset]->bytes == p.bytes) << found[p.offset]->bytes.size() << " bytes, not " << p.bytes.size();
    }
}

} // namespace
