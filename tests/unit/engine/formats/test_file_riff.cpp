// RIFF: crafted files through the signature index (form types and their extensions, sizes
// from the header), AVI chunk chains continued by AVIX chunks or by frame chunks after an
// empty movi list, the nested-list check of the finished AVI, RIFX project files, and lists
// nested deeper than the check enters.
#include <gtest/gtest.h>

#include <string>

#include "carve/file_list.h"
#include "formats/file_riff.h"
#include "media_case.h"

using namespace media_case;

namespace {

// A chunk: identifier, little-endian size, payload.
std::string chunk(const char *id, const std::string &payload) { return std::string(id, 4) + le32(payload.size()) + payload; }

// A list: "RIFF" or "LIST", the size, the form or list type, the contents.
std::string list(const char *kind, const char *type, const std::string &contents) {
    return std::string(kind, 4) + le32(4 + contents.size()) + std::string(type, 4) + contents;
}

// An AVI whose lists hold a few chunks, one of odd length (padded to even).
std::string avi_body() {
    return list("LIST", "hdrl", chunk("avih", std::string(56, 'h')) + list("LIST", "strl", chunk("strh", std::string(56, 's')))) +
           chunk("JUNK", std::string(13, 'j')) + std::string(1, '\0') +
           list("LIST", "movi", chunk("00dc", std::string(1500, 'v')) + chunk("01wb", std::string(700, 'a'))) +
           chunk("idx1", std::string(32, 'i'));
}

const std::string garbage(3000, '\x5A');

TEST(RiffForms, CraftedFiles) {
    RecognizerIndex index{&file_hint_riff};
    const std::string wave = list("RIFF", "WAVE", chunk("fmt ", std::string(16, 'f')) + chunk("data", std::string(3001, 'd')) + std::string(1, '\0'));
    const std::string avi = list("RIFF", "AVI ", avi_body());
    const std::string avix = list("RIFF", "AVIX", list("LIST", "movi", chunk("00dc", std::string(2500, 'w'))));
    std::string nund = list("RIFF", "NUND", std::string(2000, 'n'));
    nund.replace(4, 4, be32(2000)); // big-endian, counting from offset 12
    std::string egg = "RIFX" + be32(2000) + "Egg!" + std::string(1996, 'e');
    const struct {
        const char *name;
        std::string bytes;
        const char *extension; // nullptr: refused
        uint64_t size;         // 0: rejected
    } cases[] = {
        {"WAVE", wave + garbage, "wav", wave.size()},
        {"RMP3", list("RIFF", "RMP3", std::string(900, 'm')) + garbage, "wav", 912},
        {"form in small letters", list("RIFF", "wave", std::string(900, 'm')) + garbage, nullptr, 0},
        {"unlisted form of capitals and a digit", list("RIFF", "ABC1", std::string(900, 'm')) + garbage, "avi", 912},
        {"unlisted form ending in a blank", list("RIFF", "ABC ", std::string(900, 'm')) + garbage, "avi", 912},
        {"CDDA", list("RIFF", "CDDA", std::string(36, 'c')) + garbage, "cda", 48},
        {"CDR with any fourth character", list("RIFF", "CDR9", std::string(900, 'c')) + garbage, "cdr", 912},
        {"RMID", list("RIFF", "RMID", std::string(900, 'm')) + garbage, "mid", 912},
        {"IDF LIST", list("RIFF", "IDF ", "LIST" + std::string(896, 'i')) + garbage, "idf", 912},
        {"AGNX", list("RIFF", "AGNX", std::string(900, 'g')) + garbage, "agn", 912},
        {"MDLX", list("RIFF", "MDLX", std::string(900, 'm')) + garbage, "mdl", 912},
        {"QLCM", list("RIFF", "QLCM", std::string(900, 'q')) + garbage, "qcp", 912},
        {"ACON of 100", "RIFF" + le32(100) + "ACON" + std::string(96, 'c') + garbage, "ani", 108},
        {"ACON of 11", "RIFF" + le32(11) + "ACON" + garbage, nullptr, 0},
        {"size of 3", "RIFF" + le32(3) + "WAVE" + garbage, nullptr, 0},
        {"NUND, big-endian size + 12", nund + garbage, "cpr", 2012},
        {"cut short of its size", wave.substr(0, 2000), "wav", 0},
        {"AVI", avi + garbage, "avi", avi.size()},
        {"AVI continued by AVIX chunks", avi + avix + avix + garbage, "avi", avi.size() + 2 * avix.size()},
        {"AVI, AVIX, then a RIFF WAVE", avi + avix + wave + garbage, "avi", avi.size() + avix.size()},
        {"AVI whose last AVIX is cut short", avi + avix.substr(0, 1000), "avi", 0},
        {"RIFX Egg!", egg + garbage, "aep", egg.size() + garbage.size()},
        {"RIFX Egg! cut short", egg.substr(0, 1500), "aep", 0},
        {"RIFX of another form", "RIFX" + be32(2000) + "ABCD" + garbage, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = carve(index, c.bytes);
        if (c.extension == nullptr) {
            EXPECT_EQ(r.hint, nullptr);
            continue;
        }
        ASSERT_EQ(r.hint, &file_hint_riff);
        EXPECT_EQ(r.extension, c.extension);
        EXPECT_EQ(r.size, c.size);
    }
}

TEST(RiffAvi, FrameChunksAfterAnEmptyMoviList) {
    RecognizerIndex index{&file_hint_riff};
    const std::string head = list("RIFF", "AVI ", list("LIST", "hdrl", chunk("avih", std::string(56, 'h'))) + list("LIST", "movi", ""));
    std::string frames;
    for (int i = 0; i < 6; i++)
        frames += chunk("00db", std::string(777 + i, 'f')); // odd lengths: no padding between them
    const Outcome r = carve(index, head + frames + chunk("00dc", std::string(100, 'x')) + garbage);
    ASSERT_EQ(r.hint, &file_hint_riff);
    EXPECT_EQ(r.extension, "avi");
    EXPECT_EQ(r.size, head.size() + frames.size());
}

TEST(RiffAvi, NestedListsAgainstTheDataWritten) {
    RecognizerIndex index{&file_hint_riff};
    // A list that claims more bytes than were written, depth levels down: checked up to the
    // fifth level of nesting, not beyond.
    for (int depth = 1; depth <= 12; depth++) {
        std::string inner = list("LIST", "bad ", chunk("data", std::string(200, 'd')));
        inner.replace(4, 4, le32(1 << 20));
        inner.replace(16, 4, le32(100000)); // the data chunk, read only when the list is entered
        for (int k = 1; k < depth; k++)
            inner = list("LIST", "nest", inner + chunk("pad ", std::string(10, 'p')));
        std::string avi = list("RIFF", "AVI ", inner);
        SCOPED_TRACE(depth);
        const Outcome r = carve(index, avi + garbage);
        ASSERT_EQ(r.hint, &file_hint_riff);
        EXPECT_EQ(r.size, depth <= 4 ? 0u : avi.size());
    }
}

} // namespace
