// The document, drawing and publishing recognisers: one header per registered signature,
// the InDesign master-page choice and object-stream walk, the DXF EOF line (also across a
// block boundary), the footers and the sizes the headers announce.
#include <gtest/gtest.h>

#include <string>

#include "carve/file_list.h"
#include "formats/file_dvi.h"
#include "formats/file_fh5.h"
#include "formats/file_frm.h"
#include "formats/file_indd.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

const uint8_t indd_guid[24] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5, 0xBD, 0x31, 0xEF, 0xE7,
                               0xFE, 0x74, 0xB7, 0x1D, 'D',  'O',  'C',  'U',  'M',  'E',  'N',  'T'};
const uint8_t indd_marker[16] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                 0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};

struct MasterPage {
    uint8_t endian;
    uint64_t sequence;
    uint32_t pages;
};

// An InDesign document: its two master pages, pages × 4096 bytes in all (at least the two
// master pages), then an object stream of each given length.
Bytes indd(MasterPage first, MasterPage second, uint32_t pages, std::initializer_list<uint32_t> streams = {}) {
    Writer w(std::max<size_t>(pages, 2) * 4096);
    size_t at = 0;
    for (const MasterPage &m : {first, second}) {
        w.raw(at, indd_guid, sizeof(indd_guid)).u8(at + 24, m.endian).le32(at + 280, m.pages);
        w.le32(at + 264, static_cast<uint32_t>(m.sequence)).le32(at + 268, static_cast<uint32_t>(m.sequence >> 32));
        at += 4096;
    }
    at = w.b.size();
    for (const uint32_t length : streams) {
        w.raw(at, indd_marker, sizeof(indd_marker)).le32(at + 24, length);
        at += 32 + length;
        w.raw(at, indd_marker, sizeof(indd_marker)).le32(at + 24, length);
        at += 32;
    }
    return w.b;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A DXF whose line feed before EOF stands at index nl of the bytes, followed by CR LF.
Bytes dxf_eof_at(size_t nl) {
    std::string s = "  0\nSECTION\n  2\nENTITIES\n";
    while (s.size() < nl)
        s += "  0\nENDSEC\n"[s.size() % 11];
    s.resize(nl);
    return text(s + "\nEOF\r\n");
}

Bytes dwg(const char *version) {
    Writer w(128);
    w.str(0, version).str(11, "\x01\x02 drawing");
    return w.b;
}

Bytes dvi(uint8_t comment_length) {
    Writer w(64);
    w.bytes(0, {0xF7, 0x02, 0x01, 0x83, 0x92, 0xC0, 0x1C, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x03, 0xE8, comment_length});
    w.str(15, " TeX output 2026.12.16:0300");
    return w.b;
}

Bytes fh10() {
    Writer w(64);
    w.bytes(0, {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00,
                0x14, 0x1C, 0x01, 0x16, 0x00, 0x02, 0x00, 0x08, 0x1C, 0x01, 0x1E, 0x00, 0x0A});
    w.str(26, "FreeHand10");
    return w.b;
}

Bytes fh5(uint32_t datalen) {
    Writer w(64);
    w.bytes(0, {'A', 'G', 'D', '1', 0xBE, 0xB8, 0xBB, 0xCE}).be32(8, datalen);
    return w.b;
}

Bytes frm(const char *version, bool footer = true) {
    std::string s = std::string("#UGC:2 DWGFORM") + version + "\n#FORM sheet A4\n";
    if (footer)
        s += "#END_OF_UGC\n";
    return text(s);
}

Bytes freeway() {
    Writer w(64);
    w.bytes(0, {0x00, 0x00, 0x00, 0x2A}).bytes(16, {0x13}).str(17, "Freeway 5 Pro 5").str(40, "site");
    return w.b;
}

Bytes gp2(bool footer = true) {
    Writer w(300);
    w.str(0, "GOBE SCOTT/01/02DOC!").str(40, "quarterly report");
    if (footer)
        w.bytes(200, {0x00, 0x00, 0x00, 0x01, 'E', 'N', 'D', '!'});
    return w.b;
}

Bytes hm() {
    Writer w(64);
    w.bytes(10, {0x14, 0x40, 0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0xED, 0x5D});
    return w.b;
}

RECOGNIZER_SIGNATURES(publishing_signatures) {
    std::vector<Case> cases = {
        {.name = "indd", .bytes = indd({1, 1, 2}, {1, 0, 2}, 2), .format = &file_hint_indd, .size = 8192,
         .signature = {0, 24}},
        {.name = "dxf", .bytes = text("  0\nSECTION\n  0\nEOF\n"), .format = &file_hint_dxf, .size = 20,
         .signature = {0, 11}},
        {.name = "dxf crlf", .bytes = text("  0\r\nSECTION\r\n  0\r\nEOF\r\n"), .format = &file_hint_dxf,
         .size = 24, .signature = {0, 12}},
        {.name = "dxflib", .bytes = text("999\ndxflib 3.26.4.0\n  0\nSECTION\n  0\nEOF\n"),
         .format = &file_hint_dxf, .size = 40, .signature = {0, 10}},
        {.name = "dxflib crlf", .bytes = text("999\r\ndxflib 3.26.4.0\r\n  0\r\nEOF\r\n"),
         .format = &file_hint_dxf, .size = 32, .signature = {0, 11}},
        {.name = "dvi", .bytes = dvi(27), .format = &file_hint_dvi, .size = CARVED, .min_filesize = 42,
         .signature = {0, 12}},
        {.name = "fh10", .bytes = fh10(), .format = &file_hint_fh10, .size = CARVED, .min_filesize = 4096,
         .signature = {0, 36}},
        {.name = "fh5", .bytes = fh5(5000), .format = &file_hint_fh5, .size = 9096, .min_filesize = 4096,
         .signature = {0, 8}},
        {.name = "frm", .bytes = frm(" 1.0"), .format = &file_hint_frm, .size = 46, .signature = {0, 14}},
        {.name = "freeway", .bytes = freeway(), .format = &file_hint_freeway, .size = CARVED,
         .signature = {16, 16}},
        {.name = "gp2", .bytes = gp2(), .format = &file_hint_gp2, .size = 208, .signature = {0, 20}},
        {.name = "hm", .bytes = hm(), .format = &file_hint_hm, .size = CARVED, .signature = {0, 23}},
    };
    for (const char *v : {"AC1012", "AC1013", "AC1014", "AC1015", "AC1018", "AC1021", "AC1023", "AC1024", "AC1027"})
        cases.push_back({.name = std::string("dwg ") + v, .bytes = dwg(v), .format = &file_hint_dwg,
                         .size = CARVED, .signature = {0, 11}});
    return cases;
}

TEST(Indd, MasterPagesAndObjectStreams) {
    run_cases({
        // The newer master page gives the page count; on a tie the second one does.
        {.name = "second page newer", .bytes = indd({1, 1, 1}, {1, 2, 3}, 3), .format = &file_hint_indd,
         .size = 3 * 4096},
        {.name = "first page newer", .bytes = indd({2, 9, 2}, {0, 1, 0}, 2), .format = &file_hint_indd,
         .size = 2 * 4096},
        {.name = "tie takes the second", .bytes = indd({1, 5, 0}, {2, 5, 2}, 2), .format = &file_hint_indd,
         .size = 2 * 4096},
        {.name = "sequence compared in 64 bits", .bytes = indd({1, 1ULL << 32, 2}, {7, 5, 0}, 2),
         .format = &file_hint_indd, .size = 2 * 4096},
        {.name = "byte order 3", .bytes = indd({1, 1, 2}, {3, 2, 2}, 2), .format = &file_hint_indd,
         .accepted = false},
        {.name = "no pages", .bytes = indd({1, 1, 2}, {1, 2, 0}, 2), .format = &file_hint_indd, .accepted = false},
        // 10 pages, then streams of 1000 and 3000 bytes: 40960 + 1064 + 3064 = 45088, rounded up.
        {.name = "two object streams", .bytes = indd({1, 1, 10}, {1, 0, 10}, 10, {1000, 3000}),
         .format = &file_hint_indd, .size = 49152},
        // Fewer bytes carved than the pages announce.
        {.name = "short of its pages", .bytes = indd({1, 1, 100}, {1, 0, 100}, 2), .format = &file_hint_indd,
         .size = 0},
        // A stream that claims to reach past the carved bytes (and past 4 GiB).
        {.name = "stream past the carved end", .bytes = indd({1, 1, 2}, {1, 0, 2}, 2, {0xFFFFFFFF}),
         .format = &file_hint_indd, .size = 0},
        // The walk ends on the carved end exactly: rounded up to a page that was carved.
        {.name = "stream up to the carved end", .bytes = indd({1, 1, 2}, {1, 0, 2}, 2, {65536 - 64}),
         .format = &file_hint_indd, .size = 8192 + 65536, .after = 0},
    });
}

TEST(Dxf, EndsAtItsEofLine) {
    // "\nEOF" split over the first two blocks: the data check stops in the second block and
    // the file keeps its CR LF.
    const Bytes straddle = dxf_eof_at(510);
    const Result r = run_case({.name = "straddle", .bytes = straddle, .format = &file_hint_dxf,
                               .size = int64_t(straddle.size())});
    EXPECT_EQ(r.carved, 1024u);
    // The first EOF line ends the search's file: a later drawing two blocks on is not taken in.
    Bytes two = dxf_eof_at(100);
    const Bytes more = text(std::string(1200, ' ') + "  0\nSECTION\n  0\nEOF\n");
    two.insert(two.end(), more.begin(), more.end());
    run_cases({
        {.name = "first eof in the first block", .bytes = two, .format = &file_hint_dxf, .size = 106},
        {.name = "no eof", .bytes = text("  0\nSECTION\n  2\nHEADER\n  0\nENDSEC\n"), .format = &file_hint_dxf,
         .size = 0},
        {.name = "eof at the start of a block", .bytes = dxf_eof_at(1023), .format = &file_hint_dxf,
         .size = 1029},
    });
}

TEST(PublishingUnits, FootersFieldsAndSizes) {
    Bytes frm_control = frm(" 1.0");
    frm_control[15] = 0x07;
    run_cases({
        // FreeHand 5: at least the announced data, at most 4096 bytes beyond it.
        {.name = "fh5 cut", .bytes = fh5(100000), .format = &file_hint_fh5, .size = 104096,
         .after = 200000 - 64},
        {.name = "fh5 within its tail", .bytes = fh5(100000), .format = &file_hint_fh5, .size = 102400,
         .after = 102400 - 64},
        {.name = "fh5 short", .bytes = fh5(100000), .format = &file_hint_fh5, .size = 0},
        {.name = "fh5 datalen 11", .bytes = fh5(11), .format = &file_hint_fh5, .accepted = false},
        {.name = "frm control byte", .bytes = frm_control, .format = &file_hint_frm, .accepted = false},
        {.name = "frm without footer", .bytes = frm(" 1.0", false), .format = &file_hint_frm, .size = 0},
        {.name = "gp2 without footer", .bytes = gp2(false), .format = &file_hint_gp2, .size = 0},
    });
}

// At the end of a disk a header check gets only the bytes left: the checks whose fields lie
// past their signature refuse those instead of reading beyond them.
TEST(PublishingUnits, HeadersCutShortAtTheDiskEnd) {
    const struct {
        const char *name;
        header_check_t check;
        Bytes bytes;
        size_t keep;
    } cases[] = {
        {"indd", &header_check_indd, indd({1, 1, 2}, {1, 0, 2}, 2), 8191},
        {"dvi", &header_check_dvi, dvi(27), 14},
        {"fh5", &header_check_fh5, fh5(5000), 11},
        {"frm", &header_check_frm, frm(" 1.0"), 17},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        file_recovery_t idle = idle_record();
        file_recovery_t fresh = idle_record();
        // Whole, the header is taken; cut short, refused without a read past the bytes.
        EXPECT_EQ(c.check(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()), 0, &idle, &fresh), 1);
        const Bytes cut(c.bytes.begin(), c.bytes.begin() + c.keep);
        EXPECT_EQ(c.check(cut.data(), static_cast<unsigned int>(cut.size()), 0, &idle, &fresh), 0);
    }
}

} // namespace
