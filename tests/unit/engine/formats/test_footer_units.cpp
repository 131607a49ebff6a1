// The formats whose end is decided at hand-over: by the last closing bytes in the carved
// data, or by walking the file's own blocks (with their checksums) over the carved copy.
#include <gtest/gtest.h>

#include "carve/file_list.h"
#include "core/crc.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

const uint8_t als_footer[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0x01};

Bytes als(size_t footer_at) {
    Writer w(footer_at + 22 + 7);
    w.bytes(0, {0xAB, 0x1E, 0x56, 0x78, 0x03}).u8(11, 0x0C).str(12, "LiveDocument").raw(footer_at, als_footer, 22);
    for (size_t i = 0; i < 7; i++)
        w.u8(footer_at + 22 + i, 0x11);
    return w.b;
}

// A Pro/ENGINEER text file: its header line, text, and the closing mark where asked.
Bytes ugc(const char *header, std::vector<size_t> marks, size_t size) {
    Writer w(size);
    for (size_t i = 0; i < size; i++)
        w.u8(i, 'a' + i % 26);
    w.str(0, header);
    for (size_t at : marks)
        w.str(at, "#END_OF_UGC");
    return w.b;
}

Bytes bkf(std::vector<size_t> soft_marks, size_t size, uint8_t at48 = 1, uint16_t at8 = 0x0400) {
    Writer w(size);
    w.str(0, "TAPE").le16(8, at8).u8(48, at48);
    for (size_t at : soft_marks)
        w.str(at, "SFMB");
    return w.b;
}

Bytes crw(const char *order, size_t footer_at) {
    Writer w(footer_at + 2 + 12);
    w.str(0, order).le32(2, 26).str(6, "HEAPCCDR").bytes(footer_at, {0x0A, 0x30});
    return w.b;
}

Bytes cwk(size_t footer_at, uint16_t at20 = 0x0100) {
    Writer w(footer_at + 8);
    w.u8(0, 6).str(4, "BOBO").le16(20, at20).bytes(footer_at, {0xF0, 0xF1, 0xF2, 0xF3});
    return w.b;
}

// An ARJ main header (flags, archive size), one file header, and end marks where asked.
Bytes arj(uint8_t flags, uint32_t archive_size, std::vector<size_t> end_marks, size_t size) {
    Writer w(size);
    for (size_t i = 40; i < size; i++)
        w.u8(i, 0x21 + i % 64);
    w.bytes(0, {0x60, 0xEA}).le16(2, 34).u8(4, 30).u8(5, 11).u8(6, 1).u8(7, 2).u8(8, flags).u8(10, 2);
    w.le32(12, 0x4B21EEEB).le32(16, 0x6B21EEEB).le32(20, archive_size);
    for (size_t at : end_marks)
        w.bytes(at, {0x60, 0xEA, 0x00, 0x00});
    return w.b;
}

Bytes cut_to(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// ACE blocks: each header's CRC over its bytes after the size field, then added data.
struct AceBlock {
    uint8_t type;
    uint16_t flags;
    std::vector<uint8_t> rest; // header bytes after the flags (the added size first, if any)
    size_t added = 0;
};
Bytes ace(const std::vector<AceBlock> &blocks) {
    Writer w;
    size_t off = 0;
    for (const AceBlock &b : blocks) {
        const uint16_t header_size = static_cast<uint16_t>(3 + b.rest.size());
        w.le16(off + 2, header_size).u8(off + 4, b.type).le16(off + 5, b.flags);
        w.raw(off + 7, b.rest.data(), b.rest.size());
        w.le16(off, static_cast<uint16_t>(get_crc32(&w.b[off + 4], header_size, 0xFFFFFFFF)));
        off += 4 + header_size;
        for (size_t i = 0; i < b.added; i++)
            w.u8(off++, 0x5A);
    }
    return w.b;
}
Bytes with_zeros(Bytes b, size_t n) {
    b.resize(b.size() + n, 0);
    return b;
}
AceBlock ace_main() {
    AceBlock b{0, 0, {'*', '*', 'A', 'C', 'E', '*', '*', 20, 20, 2}};
    return b;
}
AceBlock ace_file(uint32_t added) {
    AceBlock b{1, 1, {uint8_t(added), uint8_t(added >> 8), uint8_t(added >> 16), uint8_t(added >> 24), 'f', '.', 't'},
               added};
    return b;
}

// AxCrypt: the GUID, the preamble block of 21 bytes, a block of the given length, then the
// block of type 63 whose value is the size of the data after the next block's start.
Bytes axx(uint32_t second, uint32_t last_length, uint64_t data_size, size_t size) {
    static const uint8_t guid[16] = {0xC0, 0xB9, 0x07, 0x2E, 0x4F, 0x93, 0xF1, 0x46,
                                     0xA0, 0x15, 0x79, 0x2C, 0xA1, 0xD9, 0xE8, 0x21};
    Writer w(size);
    w.raw(0, guid, 16).le32(16, 21).u8(20, 2);
    w.le32(37, second).u8(41, 4);
    const size_t last = 37 + second;
    w.le32(last, last_length).u8(last + 4, 63);
    w.le32(last + 5, static_cast<uint32_t>(data_size)).le32(last + 9, static_cast<uint32_t>(data_size >> 32));
    return w.b;
}

// Compucon EOS: the title, one byte, then blocks of a 24-byte name and a 32-bit size.
Bytes che(std::vector<std::pair<const char *, uint32_t>> blocks, size_t size = 0) {
    Writer w;
    w.str(0, "Compucon EOS Design File").u8(24, 1);
    size_t off = 25;
    for (const auto &[name, length] : blocks) {
        w.str(off, name).le32(off + 24, length);
        off += 28 + (length < 100000 ? length : 0);
        w.need(off);
    }
    w.need(size);
    return w.b;
}

RECOGNIZER_SIGNATURES(footer_signatures) {
    return {
        {.name = "als", .bytes = als(700), .format = &file_hint_als, .size = 729, .signature = {0, 5}},
        {.name = "asm", .bytes = ugc("#UGC:2 ASSEMBLY ABCD", {900}, 1000), .format = &file_hint_asm, .size = 912,
         .signature = {0, 16}},
        {.name = "drw", .bytes = ugc("#UGC:2 DRAWING ABC", {900}, 1000), .format = &file_hint_drw, .size = 912,
         .signature = {0, 14}},
        {.name = "bkf", .bytes = bkf({2048}, 4096), .format = &file_hint_bkf, .size = 2048 + 4 + 1020,
         .min_filesize = 52, .signature = {0, 4}},
        {.name = "crw II", .bytes = crw("II", 800), .format = &file_hint_crw, .size = 814, .signature = {0, 2},
         .after = 0},
        {.name = "crw MM", .bytes = crw("MM", 800), .format = &file_hint_crw, .size = 814, .signature = {0, 2},
         .after = 0},
        {.name = "cwk", .bytes = cwk(600), .format = &file_hint_cwk, .size = 608, .signature = {4, 4}},
        {.name = "arj", .bytes = arj(0x10, 0, {1500}, 2000), .format = &file_hint_arj, .size = 1504,
         .signature = {0, 2}},
        // The zeros after the archive read as an end block.
        {.name = "ace", .bytes = with_zeros(ace({ace_main(), ace_file(700), ace_file(30)}), 16), .format = &file_hint_ace,
         .size = 17 + 14 + 700 + 14 + 30, .min_filesize = 30, .signature = {7, 7}},
        {.name = "axx", .bytes = axx(100, 13, 2000, 3000), .format = &file_hint_axx, .size = 137 + 13 + 2000,
         .min_filesize = 137, .signature = {0, 21}},
        {.name = "che", .bytes = che({{"Layer", 300}, {"ConnectionInfo", 40}}, 600), .format = &file_hint_che,
         .size = 25 + 328 + 68, .min_filesize = 25, .signature = {0, 24}},
    };
}

TEST(FooterUnits, EndsByFooter) {
    run_cases({
        {.name = "als other document", .bytes = [] {
             Bytes b = als(700);
             b[12] = 'l';
             return b;
         }(),
         .format = &file_hint_als, .accepted = false},
        // The last of two marks ends the file.
        {.name = "asm two marks", .bytes = ugc("#UGC:2 ASSEMBLY ABCD", {300, 1700}, 2000), .format = &file_hint_asm,
         .size = 1712},
        {.name = "asm not printable", .bytes = ugc("#UGC:2 ASSEMBLY AB\x01", {900}, 1000), .format = &file_hint_asm,
         .accepted = false},
        {.name = "drw not printable", .bytes = ugc("#UGC:2 DRAWING A\x7F", {900}, 1000), .format = &file_hint_drw,
         .accepted = false},
        {.name = "asm without mark", .bytes = ugc("#UGC:2 ASSEMBLY ABCD", {}, 1000), .format = &file_hint_asm,
         .size = 0},
        {.name = "bkf without soft mark", .bytes = bkf({}, 4096), .format = &file_hint_bkf, .size = 0},
        {.name = "bkf last soft mark", .bytes = bkf({1024, 3072}, 8192), .format = &file_hint_bkf,
         .size = 3072 + 1024},
        {.name = "bkf byte 48", .bytes = bkf({2048}, 4096, 3), .format = &file_hint_bkf, .accepted = false},
        {.name = "bkf header 51", .bytes = bkf({2048}, 4096, 1, 51), .format = &file_hint_bkf, .accepted = false},
        {.name = "crw not a heap", .bytes = [] {
             Bytes b = crw("II", 800);
             b[9] = 'X';
             return b;
         }(),
         .format = &file_hint_crw, .accepted = false},
        {.name = "cwk version", .bytes = cwk(600, 0x0200), .format = &file_hint_cwk, .accepted = false},
    });
}

TEST(FooterUnits, ArjSizedByItsHeaderOrItsLastEndMark) {
    const Result r = run_case({.name = "sized", .bytes = arj(0x50, 35, {}, 600), .format = &file_hint_arj, .size = 35});
    EXPECT_EQ(r.time, 0x6B21EEEB); // the later of the two times, as it stands
    run_cases({
        {.name = "archive size 34", .bytes = arj(0x40, 34, {}, 600), .format = &file_hint_arj, .accepted = false},
        {.name = "last end mark", .bytes = arj(0x00, 34, {700, 1500}, 2000), .format = &file_hint_arj, .size = 1504},
        {.name = "volume flag", .bytes = arj(0x01, 0, {700}, 2000), .format = &file_hint_arj, .accepted = false},
        {.name = "not a main header", .bytes = [] {
             Bytes b = arj(0x00, 0, {700}, 2000);
             b[10] = 1;
             return b;
         }(),
         .format = &file_hint_arj, .accepted = false},
        {.name = "version below minimum", .bytes = [] {
             Bytes b = arj(0x00, 0, {700}, 2000);
             b[6] = 12;
             return b;
         }(),
         .format = &file_hint_arj, .accepted = false},
        {.name = "header size 2601", .bytes = [] {
             Bytes b = arj(0x00, 0, {700}, 2000);
             b[2] = 0x29;
             b[3] = 0x0A;
             return b;
         }(),
         .format = &file_hint_arj, .accepted = false},
        // Data that stops inside an end mark (60 EA, then the carve ends) has no end there:
        // the archive ends at the last whole mark.
        {.name = "cut inside the last mark", .bytes = cut_to(arj(0x00, 0, {700, 1022}, 1024), 1024),
         .format = &file_hint_arj, .size = 704, .after = 0},
        {.name = "only a cut mark", .bytes = cut_to(arj(0x00, 0, {1022}, 1024), 1024), .format = &file_hint_arj,
         .size = 0, .after = 0},
        // The copy is read backward in pieces: a mark across two of them is found.
        {.name = "mark across pieces", .bytes = arj(0x00, 0, {2044}, 6000), .format = &file_hint_arj, .size = 2048,
         .after = 0},
        {.name = "mark at a piece's start", .bytes = arj(0x00, 0, {2045}, 6000), .format = &file_hint_arj,
         .size = 2049, .after = 0},
    });
}

TEST(FooterUnits, AceBlocksAndTheirChecksums) {
    Bytes damaged = with_zeros(ace({ace_main(), ace_file(700), ace_file(30)}), 16);
    damaged[17 + 14 + 700 + 9] ^= 1; // a byte of the second file header
    // Blocks ending exactly with the carved data (a whole number of blocks, nothing after).
    const Bytes exact = ace({ace_main(), ace_file(1024 - 17 - 14 - 14), ace_file(0)});
    Bytes bad_type = with_zeros(ace({ace_main(), ace_file(10)}), 16);
    bad_type[17 + 4] = 3;
    // The carve ends 5 bytes into a block header.
    Bytes cut = ace({ace_main(), ace_file(1024 - 17 - 14 - 5), ace_file(0)});
    cut.resize(1024);
    const Result r = run_case({.name = "damaged", .bytes = damaged, .format = &file_hint_ace, .size = 0});
    EXPECT_EQ(r.offset_error, 17u + 14 + 700);
    EXPECT_EQ(run_case({.name = "cut", .bytes = cut, .format = &file_hint_ace, .size = 0, .after = 0}).offset_error,
              1019u);
    run_cases({
        {.name = "exact end", .bytes = exact, .format = &file_hint_ace, .size = 1024, .after = 0},
        {.name = "block type 3", .bytes = bad_type, .format = &file_hint_ace, .size = 0},
        {.name = "header size 2", .bytes = [] {
             Bytes b = ace({ace_main()});
             b[2] = 2;
             b[3] = 0;
             return b;
         }(),
         .format = &file_hint_ace, .accepted = false},
        {.name = "not a main header", .bytes = [] {
             Bytes b = ace({ace_main()});
             b[4] = 1;
             return b;
         }(),
         .format = &file_hint_ace, .accepted = false},
    });
}

TEST(FooterUnits, AxxAndCheBlockWalks) {
    run_cases({
        // The size block announces more than was carved.
        {.name = "axx past the carve", .bytes = axx(100, 13, 900000, 3000), .format = &file_hint_axx, .size = 0},
        {.name = "axx size past 2^64", .bytes = axx(100, 13, UINT64_MAX - 10, 3000), .format = &file_hint_axx,
         .size = 0},
        // Without a size block the carve stays.
        {.name = "axx short block", .bytes = axx(100, 4, 2000, 3000), .format = &file_hint_axx, .size = CARVED},
        {.name = "axx size block of 14", .bytes = axx(100, 14, 2000, 3000), .format = &file_hint_axx, .size = CARVED},
        {.name = "axx second block 4", .bytes = axx(4, 13, 2000, 3000), .format = &file_hint_axx, .accepted = false},
        // Only the first 14 letters of the name are compared.
        {.name = "che connection info", .bytes = che({{"ConnectionInfoXYZ", 10}}), .format = &file_hint_che,
         .size = 25 + 38},
        {.name = "che empty block", .bytes = che({{"Layer", 300}, {"Empty", 0}, {"ConnectionInfo", 40}}),
         .format = &file_hint_che, .size = 25 + 328},
        {.name = "che block past the carve", .bytes = che({{"Layer", 300}, {"Big", 1000000}}, 1024),
         .format = &file_hint_che, .size = 25 + 328, .after = 0},
        // The last block too must lie in the carved data: the file never grows past it.
        {.name = "che connection info past the carve", .bytes = che({{"Layer", 300}, {"ConnectionInfo", 1000000}}, 1024),
         .format = &file_hint_che, .size = 25 + 328, .after = 0},
        {.name = "che without last block", .bytes = che({{"Layer", 300}}, 1024), .format = &file_hint_che,
         .size = 25 + 328, .after = 0},
    });
}

} // namespace
