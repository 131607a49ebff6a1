// RIFF: crafted files through the signature index (form types and their extensions, sizes
// from the header, WAVE and AVI files written to a pipe without one), AVI chunk chains continued by AVIX chunks or by frame chunks after an
// empty movi list, the nested-list check of the finished AVI, RIFX project files, and lists
// nested deeper than the check enters.
#include <gtest/gtest.h>

#include <string>

#include "carve/file_list.h"
#include "formats/file_riff.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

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

// One header per registered signature.
RECOGNIZER_SIGNATURES(riff_signatures) {
    return {{.name = "riff", .bytes = bytes(list("RIFF", "WAVE", std::string(900, 'w')) + garbage),
             .format = &file_hint_riff, .extension = "wav", .size = 912, .signature = {0, 4}},
            {.name = "rifx", .bytes = bytes("RIFX" + be32(992) + "Egg!" + std::string(988, 'e')),
             .format = &file_hint_riff, .extension = "aep", .size = CARVED, .signature = {0, 4}}};
}

TEST(RiffForms, CraftedFiles) {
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
        int64_t size;          // 0: rejected
        size_t after = 65536;  // filler behind the bytes (0: the disk ends there)
    } cases[] = {
        {"WAVE", wave + garbage, "wav", static_cast<int64_t>(wave.size())},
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
        {"WEBP", list("RIFF", "WEBP", chunk("VP8L", std::string(501, 'p')) + std::string(1, '\0')) + garbage, "webp", 522},
        // Written to a pipe: no size, so the file runs on to the next header.
        {"WAVE of size 0xFFFFFFFF", "RIFF" + le32(0xFFFFFFFF) + wave.substr(8) + garbage, "wav", CARVED},
        {"WAVE of size 0", "RIFF" + le32(0) + wave.substr(8) + garbage, "wav", CARVED},
        {"AVI of size 0xFFFFFFFF", "RIFF" + le32(0xFFFFFFFF) + avi.substr(8) + garbage, "avi", CARVED},
        {"AVI of size 0", "RIFF" + le32(0) + avi.substr(8) + garbage, "avi", CARVED},
        {"other form of size 0xFFFFFFFF", "RIFF" + le32(0xFFFFFFFF) + "RMID" + garbage, "mid", 0},
        {"other form of size 0", "RIFF" + le32(0) + "RMID" + garbage, nullptr, 0},
        {"ACON of 100", "RIFF" + le32(100) + "ACON" + std::string(96, 'c') + garbage, "ani", 108},
        {"ACON of 11", "RIFF" + le32(11) + "ACON" + garbage, nullptr, 0},
        {"size of 3", "RIFF" + le32(3) + "WAVE" + garbage, nullptr, 0},
        {"NUND, big-endian size + 12", nund + garbage, "cpr", 2012},
        {"cut short of its size", wave.substr(0, 2000), "wav", 0, 0},
        {"AVI", avi + garbage, "avi", static_cast<int64_t>(avi.size())},
        {"AVI continued by AVIX chunks", avi + avix + avix + garbage, "avi", static_cast<int64_t>(avi.size() + 2 * avix.size())},
        {"AVI, AVIX, then a RIFF WAVE", avi + avix + wave + garbage, "avi", static_cast<int64_t>(avi.size() + avix.size())},
        {"AVI whose last AVIX is cut short", avi + avix.substr(0, 1000), "avi", 0, 0},
        {"RIFX Egg!", egg + garbage, "aep", CARVED},
        {"RIFX Egg! cut short", egg.substr(0, 1500), "aep", 0, 0},
        {"RIFX of another form", "RIFX" + be32(2000) + "ABCD" + garbage, nullptr, 0},
    };
    std::vector<Case> table;
    for (const auto &c : cases)
        table.push_back({.name = c.name, .bytes = bytes(c.bytes), .format = &file_hint_riff,
                         .accepted = c.extension != nullptr, .extension = c.extension != nullptr ? c.extension : "",
                         .size = c.size, .after = c.after});
    run_cases(table);
}

TEST(RiffAvi, FrameChunksAfterAnEmptyMoviList) {
    const std::string head = list("RIFF", "AVI ", list("LIST", "hdrl", chunk("avih", std::string(56, 'h'))) + list("LIST", "movi", ""));
    std::string frames;
    for (int i = 0; i < 6; i++)
        frames += chunk("00db", std::string(777 + i, 'f')); // odd lengths: no padding between them
    run_case({.name = "frame chunks", .bytes = bytes(head + frames + chunk("00dc", std::string(100, 'x')) + garbage),
              .format = &file_hint_riff, .extension = "avi", .size = static_cast<int64_t>(head.size() + frames.size())});
}

TEST(RiffAvi, NestedListsAgainstTheDataWritten) {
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
        EXPECT_EQ(carved_size(&file_hint_riff, avi + garbage), depth <= 4 ? 0u : avi.size());
    }
}

} // namespace
