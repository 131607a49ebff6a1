// Drawings, 3D models, cutting and printing jobs, game saves and device recordings: one
// header per registered signature, the header fields each unit checks, and the sizes,
// minimum sizes, footers and times the headers give.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "carve/file_list.h"
#include "formats/file_digits.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// Builds a header of n bytes with v written at offset o. The 128-byte default is overridden where
// the length itself matters, as in the 64-byte tivo case.
Bytes at(size_t o, std::initializer_list<uint8_t> v, size_t n = 128) {
    Writer w(n);
    w.bytes(o, v);
    return w.b;
}

// Characters go in without a terminating zero, so with n equal to the text length the result is
// exactly the text. tph() relies on this for its 11-byte end line.
Bytes text(size_t o, const char *s, size_t n = 128) {
    Writer w(n);
    w.str(o, s);
    return w.b;
}

// A binary STL: "solid " and a name, a zero byte at zero_at, spaces to byte 79, the count.
Bytes stl(size_t zero_at, uint32_t triangles) {
    // 80 bytes of name field plus the 4-byte count; the triangle records written below lengthen
    // the buffer.
    Writer w(84);
    // The spaces must go in first: the name and then the zero byte overwrite them, which leaves
    // spaces on both sides of the zero.
    for (size_t i = 0; i < 80; i++)
        w.u8(i, ' ');
    w.str(0, "solid part");
    w.u8(zero_at, 0).le32(80, triangles);
    // Writing the last byte of each 50-byte record stretches the buffer to its full length. With
    // 12 triangles the last write is at 84 + 550 + 49 = 683, giving the 684 bytes the signature
    // case expects.
    for (uint32_t t = 0; t < triangles; t++)
        w.u8(84 + 50 * t + 49, 0);
    return w.b;
}

// Five two-byte values, 8 bytes apart from offset 40 to 72. The registered signature covers just
// the pair at 40, so the other four depend on the header check.
Bytes z2d() {
    Writer w(128);
    w.bytes(40, {0xC3, 0x40}).bytes(48, {0xC3, 0x40}).bytes(56, {0xBF, 0x40}).bytes(64, {0xBF, 0x40}).bytes(72, {0xB7, 0x40});
    return w.b;
}

// A text with a footer text at footer_at (nothing when footer is null).
Bytes with_footer(const char *head, const Bytes &footer, size_t footer_at, size_t n = 4096) {
    // The footer lands inside the n bytes, so filler remains behind it and the expected size shows
    // that the end was found by its bytes, not by the end of the buffer.
    Writer w(n);
    w.str(0, head);
    if (!footer.empty())
        w.raw(footer_at, footer.data(), footer.size());
    return w.b;
}

// The same seven bytes serve as the header and as the end mark in wee(), hence a named constant.
const Bytes wee_magic = {'W', 'E', 'E', 'X', '!', 1, 0};

// The eight end bytes at 3000 belong to the file, so the expected size is 3008. Without them the
// header is still accepted, with an expected size of 0.
Bytes tivo(bool footer) {
    Writer w(4096);
    w.bytes(0, {'T', 'i', 'V', 'o', 0, 4, 0}).str(28, "<?xml version");
    if (footer)
        w.bytes(3000, {0, 0, 1, 0xB7, 0, 0, 1, 0xB9});
    return w.b;
}

// The end mark at 2000 is followed by 17 more bytes that still count: the expected size is 2024,
// 24 past the start of the mark.
Bytes wee(bool footer) {
    Writer w(4096);
    w.raw(0, wee_magic.data(), wee_magic.size()).u8(26, '\n').str(27, "onMetaData");
    if (footer)
        w.raw(2000, wee_magic.data(), wee_magic.size());
    return w.b;
}

// The 32-bit value at 14 is 77 less than the file size: 100 gives 177.
Bytes studio(uint32_t value) {
    Writer w(256);
    w.str(0, "silhouette04;").le32(14, value);
    return w.b;
}

// The type byte at 11 lies just behind the signature (bytes 1 to 10) and picks the extension: 1
// gives map, 2 wld, 3 plr. Types 0 and 4 are refused.
Bytes wld(uint8_t type) {
    Writer w(128);
    w.bytes(1, {0, 0, 0}).str(4, "relogic").u8(11, type);
    return w.b;
}

// An SP3 header of the given version and exam date; blocks are (entry, position, length).
Bytes sp3(uint8_t version, uint16_t year, uint8_t month, uint8_t day,
          std::initializer_list<std::array<uint32_t, 3>> blocks = {}) {
    // The date starts at byte 8 with a 16-bit year, then month, day and the fixed time 10:20:30.
    // Directory entries are 20 bytes apart from 700, so entry 30 sits at 1300. The buffer is as
    // long as the smallest size expected, 10240.
    Writer w(10240);
    w.bytes(0, {3, version}).le16(8, year).bytes(10, {month, day, 10, 20, 30});
    for (const auto &b : blocks)
        w.le32(700 + 20 * b[0], b[1]).le32(704 + 20 * b[0], b[2]);
    return w.b;
}

const std::initializer_list<uint8_t> wtv_magic = {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11,
                                                  0xA6, 0x4E, 0x00, 0x07, 0xE9, 0x5E, 0xAD, 0x8D};

// The unit count at 92 is in blocks of 4096 bytes: 3 units make 12288. A count of 0 is refused.
Bytes wtv(uint32_t units) {
    Writer w(128);
    w.bytes(0, wtv_magic).le32(92, units);
    return w.b;
}

// zero is the offset of a byte to spoil with a 7, to show that the header check wants it clear; 0
// means spoil nothing.
Bytes rlv(uint8_t kind, size_t zero = 0) {
    Writer w(64);
    w.str(0, "rvl").u8(4, kind);
    if (zero != 0)
        w.u8(zero, 7);
    return w.b;
}

// The RPZ mark at 76 is outside the 12-byte signature, so leaving it out tests the header check
// alone.
Bytes zpr(bool rpz) {
    Writer w(128);
    w.str(0, "ZBrush File.");
    if (rpz)
        w.str(76, "RPZ");
    return w.b;
}

// Writes the low byte of each character and skips the high one, so s must be plain ASCII. The 14
// letters of "SketchUp Model" from offset 4 fill bytes 4 to 31, which completes the 32-byte
// signature.
Bytes utf16(size_t o, const char *s, std::initializer_list<uint8_t> before = {}) {
    Writer w(128);
    w.bytes(0, before);
    for (size_t i = 0; s[i] != 0; i++)
        w.u8(o + 2 * i, static_cast<uint8_t>(s[i]));
    return w.b;
}

// after lands at bytes 20 to 23, right behind the signature, where a tab is enough for refusal.
// The end line covers 3000 to 3010 and one further byte is counted, hence 3012.
Bytes tph(const char *after) {
    return with_footer((std::string("#UGC:2 MFG_TOOL_PATH") + after).c_str(), text(0, "#END_OF_UGC", 11), 3000);
}

} // namespace

// One accepted header per signature, with signature giving the offset and length of the registered
// bytes. The builders above must keep those bytes intact, or the case no longer reaches the header
// check it is meant for.
RECOGNIZER_SIGNATURES(drawings_games_recordings_signatures) {
    return {
        {.name = "stl", .bytes = stl(20, 12), .format = &file_hint_stl, .size = 684, .signature = {0, 6}},
        {.name = "skp", .bytes = utf16(4, "SketchUp Model", {0xFF, 0xFE, 0xFF, 0x0E}), .format = &file_hint_skp,
         .signature = {0, 32}},
        {.name = "skd", .bytes = text(0, "AutoSketch drawing database\r\n"), .format = &file_hint_skd,
         .signature = {0, 29}},
        {.name = "z2d", .bytes = z2d(), .format = &file_hint_z2d, .signature = {40, 2}},
        {.name = "zcode", .bytes = text(0, "ZCode"), .format = &file_hint_zcode, .signature = {0, 8}},
        {.name = "tph", .bytes = tph("ABCD"), .format = &file_hint_tph, .size = 3012, .signature = {0, 20}},
        {.name = "studio", .bytes = studio(100), .format = &file_hint_studio, .size = 177, .min_filesize = 65,
         .signature = {0, 13}},
        {.name = "wld", .bytes = wld(2), .format = &file_hint_wld, .signature = {1, 10}},
        {.name = "sgcta", .bytes = at(0, {'C', 'a', 'm', 'B', 'F', 'i', 'l', 'e', 1}), .format = &file_hint_sgcta,
         .signature = {0, 16}},
        {.name = "sp3 version 1", .bytes = sp3(1, 2010, 5, 17), .format = &file_hint_sp3, .size = 10240,
         .min_filesize = 10240, .signature = {0, 8}},
        {.name = "sp3 version 2", .bytes = sp3(2, 2010, 5, 17), .format = &file_hint_sp3, .size = 10240,
         .signature = {0, 8}},
        {.name = "tivo", .bytes = tivo(true), .format = &file_hint_tivo, .size = 3008, .signature = {0, 7}},
        {.name = "wtv", .bytes = wtv(3), .format = &file_hint_wtv, .size = 12288, .signature = {0, 16}},
        {.name = "xfi", .bytes = text(16, ", Fuel Air Spark Technologies   "), .format = &file_hint_xfi,
         .signature = {16, 32}},
        {.name = "wee", .bytes = wee(true), .format = &file_hint_wee, .size = 2024, .signature = {0, 7}},
        {.name = "wnk", .bytes = text(0, "RPKWI\x02"), .format = &file_hint_wnk, .signature = {0, 6}},
        {.name = "save", .bytes = utf16(8, "ACII"), .format = &file_hint_save, .signature = {8, 8}},
        {.name = "xsv", .bytes = at(20, {'B', 'L', 'O', 'C', 'K', 'L', 0xDC, 0x1D, 0x64}), .format = &file_hint_xsv,
         .size = 202772, .signature = {20, 9}, .after = 262144},
        {.name = "rlv", .bytes = rlv(1), .format = &file_hint_rlv, .min_filesize = 28, .signature = {0, 4}},
        {.name = "zpr", .bytes = zpr(true), .format = &file_hint_zpr, .signature = {0, 12}},
    };
}

TEST(DrawingsGamesRecordings, Signatures) {
    run_cases(drawings_games_recordings_signatures());
}

// Each refused case keeps its signature bytes and breaks a field behind them, so the refusal comes
// from the header check and not from a failed signature match.
TEST(DrawingsGamesRecordings, HeaderFields) {
    // 0xFFFFFFFF + 77 cut to 32 bits would be 76, which passes the minimum of 65 and would look
    // like a small valid file.
    Bytes studio_big = studio(0xFFFFFFFFu);
    Bytes z2d_bad = z2d();
    // Changes one byte of the fifth pair, so a check that stopped at the fourth would wrongly
    // accept it.
    z2d_bad[72] = 0xB8;
    run_cases({
        // The name's zero byte may come at 64 at the latest, and only spaces follow it.
        {.name = "stl zero at 64", .bytes = stl(64, 1), .format = &file_hint_stl, .size = 134},
        {.name = "stl zero at 65", .bytes = stl(65, 1), .format = &file_hint_stl, .accepted = false},
        {.name = "stl no zero", .bytes = text(0, "solid part facet normal 0 0 1 outer loop vertex 1 2 3 vertex 4 5 6 vertex"), .format = &file_hint_stl,
         .accepted = false},
        {.name = "stl text after the name", .bytes = [] { Bytes b = stl(20, 1); b[70] = 'x'; return b; }(),
         .format = &file_hint_stl, .accepted = false},
        {.name = "z2d last word", .bytes = z2d_bad, .format = &file_hint_z2d, .accepted = false},
        {.name = "tph not printable", .bytes = tph("AB\tD"), .format = &file_hint_tph, .accepted = false},
        {.name = "tph no end line", .bytes = with_footer("#UGC:2 MFG_TOOL_PATHABCD", {}, 0), .format = &file_hint_tph,
         .size = 0},
        // The size sum is 64-bit: the largest 32-bit value is not cut short.
        {.name = "studio large", .bytes = studio_big, .format = &file_hint_studio, .size = 0},
        {.name = "wld map", .bytes = wld(1), .format = &file_hint_wld, .extension = "map"},
        {.name = "wld player", .bytes = wld(3), .format = &file_hint_wld, .extension = "plr"},
        {.name = "wld type 4", .bytes = wld(4), .format = &file_hint_wld, .accepted = false},
        {.name = "wld type 0", .bytes = wld(0), .format = &file_hint_wld, .accepted = false},
        {.name = "tivo without xml", .bytes = at(0, {'T', 'i', 'V', 'o', 0, 4, 0}, 64), .format = &file_hint_tivo, .accepted = false},
        {.name = "tivo without end code", .bytes = tivo(false), .format = &file_hint_tivo, .size = 0},
        {.name = "wee without metadata", .bytes = text(0, "WEEX!\x01"), .format = &file_hint_wee, .accepted = false},
        {.name = "wtv no units", .bytes = wtv(0), .format = &file_hint_wtv, .accepted = false},
        {.name = "rlv kind 2", .bytes = rlv(2), .format = &file_hint_rlv},
        {.name = "rlv kind 3", .bytes = rlv(3), .format = &file_hint_rlv, .accepted = false},
        {.name = "rlv byte 5", .bytes = rlv(1, 5), .format = &file_hint_rlv, .accepted = false},
        {.name = "rlv byte 11", .bytes = rlv(1, 11), .format = &file_hint_rlv, .accepted = false},
        {.name = "zpr without RPZ", .bytes = zpr(false), .format = &file_hint_zpr, .accepted = false},
    });
}

// Positions count from 1, so a block ends at position + length - 1. The furthest end decides:
// entry 30 gives 10340 + 600 - 1 = 10939, beyond entry 0's 10339. A block ending at 2099 leaves
// the size at the 10240-byte header.
TEST(DrawingsGamesRecordings, Sp3DateAndBlocks) {
    run_cases({
        {.name = "block past the header", .bytes = sp3(1, 2010, 5, 17, {{0, 10240, 100}, {30, 10340, 600}}),
         .format = &file_hint_sp3, .size = 10939},
        {.name = "blocks inside the header", .bytes = sp3(1, 2010, 5, 17, {{3, 2000, 100}}), .format = &file_hint_sp3,
         .size = 10240},
        {.name = "year 1961", .bytes = sp3(1, 1961, 1, 1), .format = &file_hint_sp3},
        {.name = "year 2099", .bytes = sp3(2, 2099, 12, 31), .format = &file_hint_sp3},
        {.name = "year 1960", .bytes = sp3(1, 1960, 5, 17), .format = &file_hint_sp3, .accepted = false},
        {.name = "year 2100", .bytes = sp3(1, 2100, 5, 17), .format = &file_hint_sp3, .accepted = false},
        {.name = "month 13", .bytes = sp3(1, 2010, 13, 17), .format = &file_hint_sp3, .accepted = false},
        {.name = "month 0", .bytes = sp3(1, 2010, 0, 17), .format = &file_hint_sp3, .accepted = false},
        {.name = "day 32", .bytes = sp3(1, 2010, 5, 32), .format = &file_hint_sp3, .accepted = false},
    });
    // The header alone is enough here, since the time comes from its date fields, read as local
    // time.
    const Result r = carve(&file_hint_sp3, in_filler(sp3(1, 2010, 5, 17)), 512);
    EXPECT_EQ(r.time, fd_local_time(2010, 5, 17, 10, 20, 30));
    // Block ends near the top of 64 bits are summed without wrapping below the header size.
    const Result huge = carve(&file_hint_sp3, in_filler(sp3(1, 2010, 5, 17, {{7, 0xFFFFFFFFu, 0xFFFFFFFFu}})), 512);
    ASSERT_TRUE(huge.accepted);
    // 0xFFFFFFFF + 0xFFFFFFFF - 1; in 32 bits this would come out as 0xFFFFFFFD.
    EXPECT_EQ(huge.calculated_file_size, 0x1FFFFFFFDull);
}

// A wtv header early inside a wtv recording may be one of its own copies: it starts a new
// file only when the recording so far does not pass its own size check.
TEST(DrawingsGamesRecordings, WtvInsideWtv) {
    const RecognizerIndex index({&file_hint_wtv});
    const Bytes disk = in_filler(wtv(2));
    // The two lengths lie on either side of the 12288 bytes up to which a new header is doubted.
    // Of the four combinations, just 4096 bytes and short must be refused.
    for (const uint64_t so_far : {uint64_t{4096}, uint64_t{16384}}) {
        for (const bool complete : {false, true}) {
            SCOPED_TRACE(std::to_string(so_far) + (complete ? " complete" : " short"));
            file_recovery_t current = index.in_progress(&file_hint_wtv);
            current.blocksize = 512;
            current.file_size = so_far;
            // Equal sizes let the recording pass its size check; 4096 bytes more makes it look
            // unfinished.
            current.calculated_file_size = complete ? so_far : so_far + 4096;
            current.data_check = &data_check_size;
            current.file_check = &file_check_size;
            // The recording needs an open stream of its own. It is made anew for each combination
            // and closed at the end of the pass, which also deletes the temporary file.
            current.handle = tmpfile();
            ASSERT_NE(current.handle, nullptr);
            const Result r = carve(index, disk, 512, &current);
            EXPECT_EQ(r.accepted, so_far > 12288 || complete);
            if (r.accepted) {
                // Two units of 4096 bytes: the size must come from the new header, not from the
                // recording in progress.
                EXPECT_EQ(r.size, 8192u);
            }
            fclose(current.handle);
        }
    }
    header_ignored(nullptr);
}
