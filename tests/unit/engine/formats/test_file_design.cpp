// Design, CAD and other document formats: one header per registered signature, the header
// fields that refuse a candidate, the sizes taken from the header, the footers that end a
// file, and header checks given no more bytes than their signature.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "formats/file_lxo.h"
#include "formats/file_mat.h"
#include "formats/file_mb.h"
#include "formats/file_mk5.h"
#include "formats/file_njx.h"
#include "formats/file_prd.h"
#include "formats/file_pzh.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// Makes one short sample per design format and checks how the recognizers accept, refuse, size and
// rename it. Builders with default arguments give a good header, and the tests change one argument
// to break a single field. The signature table and the HeaderFields cases cover what can be
// decided from a header; Footers covers formats whose end is found by searching for closing bytes.
// ShortBlocks calls the header checks directly with blocks too small for their fields, and
// PrestoRename works with a real file, since the new name comes from the file's content.
Bytes text_at(size_t o, const char *s, size_t n = 128) { return Writer(n).str(o, s).b; }
// Like text_at, for signatures with bytes that are not text. Everything not written stays zero up
// to n.
Bytes raw_at(size_t o, std::initializer_list<uint8_t> v, size_t n = 128) { return Writer(n).bytes(o, v).b; }

// Bytes followed by a footer, extra bytes and a tail that must be cut off.
Bytes with_footer(Bytes head, const Bytes &footer, size_t extra) {
    // head is a copy, so the same sample can serve both the case with a footer and the one
    // without.
    head.insert(head.end(), footer.begin(), footer.end());
    head.insert(head.end(), extra, 0x20);
    return head;
}

// 17 bytes: fifteen 0xFF and then 0x01, 0x40. Behind a 700-byte sample the file ends at 717.
const Bytes pzf_footer = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x40};
// 11 bytes. The file also takes in the single byte that follows, so 600 bytes of content give 600
// + 11 + 1 = 612.
const Bytes ugc_footer = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};
// The file ends directly behind these 4 bytes, at 64 + 4 = 68 for the sample used here.
const Bytes njx_footer = {'N', 'J', '*', 0x04};
// Not the very end of the file: another 132 bytes belong to it, which is why the case adds exactly
// that many.
const Bytes mfa_footer = {'!', 'D', 'N', 'E', '!'};

// The signature lies at 2500, far behind the first 512-byte block, and the title follows it at
// 2510, which is also the minimum size. The zeros after the title end it for the rename.
Bytes pzh(size_t n = 2600) {
    Writer w(n);
    w.bytes(2500, {0x00, 0x00, 0x01, '8', '.', '0', 0x00, 0x02, 0x05, 0x03}).str(2510, "Quarterly report");
    return w.b;
}

// The big-endian size does not count the 8 bytes in front of it, so 1000 gives a file of 1008. The
// smallest accepted value is 8, the length of the type text. 0xFFFFFFF8 + 8 is 2^32, which would
// turn into 0 in 32 bits.
Bytes maya(const char *type, uint32_t size) {
    Writer w(128);
    w.str(0, "FOR4").be32(4, size).str(8, type);
    return w.b;
}

// Same layout as maya under another first word, again with 8 bytes added to the size. The
// signature is just "FORM", so the letters of type decide: LXOB and LWO2 pass, the second as
// extension lwo, while a change to the first, second or third letter is refused.
Bytes form(const char *type, uint32_t size) {
    Writer w(128);
    w.str(0, "FORM").be32(4, size).str(8, type);
    return w.b;
}

// The four signature bytes at 0 are not enough for acceptance; the mark at 28 must match as well,
// and mark0 lets a case spoil its first byte.
Bytes mk5(uint8_t mark0 = 0x00) {
    Writer w(64);
    w.bytes(0, {0x36, 0xFF, 0xFF, 0xFF}).bytes(28, {mark0, 0x40, 0x1C, 0x46});
    return w.b;
}

// The same three-byte mark stands at 13 and at 21. Changing second breaks the later one and leaves
// the earlier one whole.
Bytes prd(uint8_t second = 0xDB) {
    Writer w(64);
    w.bytes(0, {0x01}).bytes(13, {0xDB, 0xE4, 0x40}).bytes(21, {second, 0xE4, 0x40});
    return w.b;
}

// The name at 6 is compared with case: "NJSTAR" in its place is refused.
Bytes njx(const char *name = "NJStar") {
    Writer w(64);
    w.bytes(0, {0x04, 'N', 'j', 0x0F}).str(6, name);
    return w.b;
}

// The four bytes at 124 tell the byte order, and both halves must agree: 0x00, 0x01 goes with "IM"
// and 0x01, 0x00 with "MI". A mixture of the two is refused.
Bytes mat(std::initializer_list<uint8_t> mark) {
    Writer w(256);
    w.str(0, "MATLAB 5.0 MAT-file, Platform: GLNXA64").bytes(124, mark);
    return w.b;
}

// The signature is the text at 14, so the bytes before it have to be checked apart from it; a
// nonzero first byte is refused.
Bytes mcd(uint8_t first = 0) {
    Writer w(64);
    w.u8(0, first).u8(2, 0x0B).str(14, "VectorWorks");
    return w.b;
}

// All 25 bytes written here, the 17 binary ones and the 8 of "[HEADER]", form the signature.
Bytes pds() {
    Writer w(64);
    w.bytes(0, {0x0C, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x00, 0x04}).str(17, "[HEADER]");
    return w.b;
}

// The format has a fixed size of 1856 bytes. A sample of 2000 is cut to that, and one of 1000 is
// too short and ends with size 0.
Bytes plr(size_t n) {
    Writer w(n);
    w.bytes(0, {0x0F, 0x77, 0x67, 0xFE, 0xB1, 0x4A, 0xB2, 0xEF, 0xFC, 0x6A, 0x9B, 0x4B, 0x78, 0x5B, 0xF4, 0x56});
    return w.b;
}

// Where several variants share one format entry, extension names the one expected, such as qxp
// beside qxd. The mp sample carries a size field like its mb neighbours but is expected to run as
// carved.
RECOGNIZER_SIGNATURES(design_signatures) {
    return {
        {.name = "pzf", .bytes = text_at(0, "PCFFGRA4"), .format = &file_hint_pzf, .signature = {0, 8}},
        {.name = "pzh", .bytes = pzh(), .format = &file_hint_pzh, .min_filesize = 2510, .signature = {2500, 10}},
        {.name = "qxd", .bytes = text_at(0, "XPR3"), .format = &file_hint_qxd, .min_filesize = 4, .signature = {0, 4}},
        {.name = "qxp little-endian", .bytes = text_at(2, "IIXPR3"), .format = &file_hint_qxd, .extension = "qxp",
         .min_filesize = 8, .signature = {2, 6}},
        {.name = "qxp big-endian", .bytes = text_at(2, "MMXPR3"), .format = &file_hint_qxd, .extension = "qxp",
         .min_filesize = 8, .signature = {2, 6}},
        {.name = "mfa", .bytes = raw_at(0, {'M', 'M', 'F', '2', 4, 0, 0, 0}), .format = &file_hint_mfa,
         .signature = {0, 8}},
        {.name = "mfg", .bytes = text_at(0, "#UGC:2 MFG_ASSEM"), .format = &file_hint_mfg, .signature = {0, 16}},
        {.name = "prt", .bytes = text_at(0, "#UGC:2 PART "), .format = &file_hint_prt, .signature = {0, 12}},
        {.name = "mcd", .bytes = mcd(), .format = &file_hint_mcd, .signature = {14, 11}},
        {.name = "mb Maya", .bytes = maya("MayaFOR4", 1000), .format = &file_hint_mb, .size = 1008,
         .min_filesize = 16, .signature = {8, 8}},
        {.name = "mb MAYA", .bytes = maya("MAYAFOR4", 1000), .format = &file_hint_mb, .size = 1008,
         .signature = {8, 8}},
        {.name = "mp", .bytes = maya("MPLEFOR4", 1000), .format = &file_hint_mb, .extension = "mp", .size = CARVED,
         .min_filesize = 16, .signature = {8, 8}},
        {.name = "lxo", .bytes = form("LXOB", 2000), .format = &file_hint_lxo, .size = 2008, .signature = {0, 4}},
        {.name = "max", .bytes = text_at(0, "ViGFk"), .format = &file_hint_max, .signature = {0, 5}},
        {.name = "mk5", .bytes = mk5(), .format = &file_hint_mk5, .signature = {0, 4}},
        {.name = "plt", .bytes = text_at(2, "Gerber Scientific Products GRAPHIX ADVANTAGE"), .format = &file_hint_plt,
         .signature = {2, 44}},
        {.name = "pcb", .bytes = raw_at(0, {'D', 's', 'g', 0, 0x0A, 'd', 0x0A, 0}), .format = &file_hint_pcb,
         .min_filesize = 8, .signature = {0, 8}},
        {.name = "pds", .bytes = pds(), .format = &file_hint_pds, .signature = {0, 25}},
        {.name = "prd", .bytes = prd(), .format = &file_hint_prd, .signature = {0, 8}},
        {.name = "njx", .bytes = njx(), .format = &file_hint_njx, .signature = {0, 4}},
        {.name = "pap", .bytes = text_at(0, "PAP1"), .format = &file_hint_pap, .signature = {0, 4}},
        {.name = "plr", .bytes = plr(2000), .format = &file_hint_plr, .size = 1856, .signature = {0, 16}},
        {.name = "mat", .bytes = mat({0x00, 0x01, 'I', 'M'}), .format = &file_hint_mat, .signature = {0, 7}},
    };
}

TEST(DesignFormats, Signatures) { run_cases(design_signatures()); }

TEST(DesignFormats, HeaderFields) {
    // Two kinds of failure appear here: accepted = false means that the header check refused the
    // candidate, while size = 0 means that the header passed and the finished file was rejected.
    run_cases({
        {.name = "mcd without zero bytes at 0", .bytes = mcd(0x01), .format = &file_hint_mcd, .accepted = false},
        {.name = "mb without FOR4", .bytes = text_at(8, "MayaFOR4"), .format = &file_hint_mb, .accepted = false},
        {.name = "mb of size 7", .bytes = maya("MayaFOR4", 7), .format = &file_hint_mb, .accepted = false},
        {.name = "mb of size 8", .bytes = maya("MayaFOR4", 8), .format = &file_hint_mb, .size = 16},
        // A size near 2^32 must not wrap: the whole claim stays, and a shorter file is rejected.
        {.name = "mb claiming 4 GiB", .bytes = maya("MayaFOR4", 0xFFFFFFF8u), .format = &file_hint_mb, .size = 0},
        {.name = "mp without FOR4", .bytes = text_at(8, "MPLEFOR4"), .format = &file_hint_mb, .accepted = false},
        {.name = "lwo", .bytes = form("LWO2", 100), .format = &file_hint_lxo, .extension = "lwo", .size = 108},
        {.name = "lxo other third letter", .bytes = form("LYOB", 100), .format = &file_hint_lxo, .accepted = false},
        {.name = "lxo not L", .bytes = form("AXOB", 100), .format = &file_hint_lxo, .accepted = false},
        {.name = "lxo not O", .bytes = form("LXAB", 100), .format = &file_hint_lxo, .accepted = false},
        {.name = "lxo of size 2", .bytes = form("LXOB", 2), .format = &file_hint_lxo, .accepted = false},
        {.name = "lxo of size 3", .bytes = form("LXOB", 3), .format = &file_hint_lxo, .size = 11},
        {.name = "lxo claiming 4 GiB", .bytes = form("LXOB", 0xFFFFFFFFu), .format = &file_hint_lxo, .size = 0},
        {.name = "mk5 mark changed", .bytes = mk5(0x01), .format = &file_hint_mk5, .accepted = false},
        {.name = "prd second mark changed", .bytes = prd(0xDA), .format = &file_hint_prd, .accepted = false},
        {.name = "njx without NJStar", .bytes = njx("NJSTAR"), .format = &file_hint_njx, .accepted = false},
        {.name = "mat big-endian", .bytes = mat({0x01, 0x00, 'M', 'I'}), .format = &file_hint_mat},
        {.name = "mat mixed mark", .bytes = mat({0x00, 0x01, 'M', 'I'}), .format = &file_hint_mat, .accepted = false},
        {.name = "mat no mark", .bytes = text_at(0, "MATLAB 5.0"), .format = &file_hint_mat, .accepted = false},
        {.name = "plr shorter than 1856", .bytes = plr(1000), .format = &file_hint_plr, .size = 0, .after = 0},
    });
}

TEST(DesignFormats, Footers) {
    // The samples are longer than one 512-byte block, so the footers of pzf, mfa, prt and mfg have
    // to be found in a later block than the header.
    const Bytes pzf = text_at(0, "PCFFGRA4", 700);
    const Bytes mfa = raw_at(0, {'M', 'M', 'F', '2', 4, 0, 0, 0}, 900);
    const Bytes prt = text_at(0, "#UGC:2 PART ", 600);
    const Bytes mfg = text_at(0, "#UGC:2 MFG_ASSEM", 600);
    const Bytes nj = njx();
    // Two footers: the file ends after the last one.
    Bytes prt_twice = with_footer(with_footer(prt, ugc_footer, 1), ugc_footer, 0);
    // The byte that belongs to the second footer. The total is 600 + 11 + 1 + 11 + 1 = 624;
    // stopping at the first footer would give 612.
    prt_twice.push_back('\n');
    run_cases({
        {.name = "pzf", .bytes = with_footer(pzf, pzf_footer, 0), .format = &file_hint_pzf, .size = 717},
        {.name = "pzf without footer", .bytes = pzf, .format = &file_hint_pzf, .size = 0},
        {.name = "mfa ends 132 bytes after", .bytes = with_footer(mfa, mfa_footer, 132), .format = &file_hint_mfa,
         .size = 900 + 5 + 132},
        {.name = "mfa without footer", .bytes = mfa, .format = &file_hint_mfa, .size = 0},
        {.name = "prt", .bytes = with_footer(prt, ugc_footer, 1), .format = &file_hint_prt, .size = 612},
        {.name = "prt two footers", .bytes = prt_twice, .format = &file_hint_prt, .size = 624},
        {.name = "prt without footer", .bytes = prt, .format = &file_hint_prt, .size = 0},
        {.name = "mfg", .bytes = with_footer(mfg, ugc_footer, 1), .format = &file_hint_mfg, .size = 612},
        {.name = "mfg without footer", .bytes = mfg, .format = &file_hint_mfg, .size = 0},
        {.name = "njx", .bytes = with_footer(nj, njx_footer, 0), .format = &file_hint_njx, .size = 68},
        {.name = "njx without footer", .bytes = nj, .format = &file_hint_njx, .size = 0},
    });
}

// Checks that read header bytes behind their signature, given a block that ends right after
// the signature (as at the end of a disk): they refuse without reading past it.
TEST(DesignFormats, ShortBlocks) {
    // Holds a pointer to the check itself, so the short blocks reach it without the signature
    // search or the carving around it.
    struct Short {
        const char *name;
        header_check_t check;
        Bytes bytes;
    };
    // Each block stops before a field its check needs: lxo before the third letter of the type at
    // 10, mk5 before the mark at 28, prd before the second mark at 21, njx inside the name at 6,
    // and mat before the mark at 124.
    const std::vector<Short> shorts = {
        {"lxo", &header_check_lxo, {'F', 'O', 'R', 'M', 0, 0, 1, 0, 'L', 'X'}},
        {"mk5", &header_check_mk5, {0x36, 0xFF, 0xFF, 0xFF}},
        {"prd", &header_check_prd, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xDB, 0xE4, 0x40}},
        {"njx", &header_check_njx, {0x04, 'N', 'j', 0x0F, 0, 0, 'N', 'J', 'S'}},
        {"mat", &header_check_mat, {'M', 'A', 'T', 'L', 'A', 'B', ' '}},
    };
    for (const Short &s : shorts) {
        // Adds the format's name to a failure message, since all cases share the same expectation.
        SCOPED_TRACE(s.name);
        // An exact-size heap copy, so that a read past it is caught by the address checker.
        std::vector<unsigned char> block(s.bytes.begin(), s.bytes.end());
        // Both records are made anew for each case, so nothing that one check writes can reach the
        // next.
        file_recovery_t none = idle_record();
        file_recovery_t fresh = idle_record();
        // 0 is the answer for a refused candidate. The size passed is the true length of the
        // block, which is what the check has to compare its field offsets with.
        EXPECT_EQ(s.check(block.data(), static_cast<unsigned int>(block.size()), 0, &none, &fresh), 0);
    }
}

// The Presto rename reads the text behind the header from the file at the recorded name;
// in a search that name names no file yet, and the name stays.
TEST(DesignFormats, PrestoRename) {
    file_recovery_t fr = idle_record();
    const std::string path = testing::TempDir() + "f0000001.pzh";
    snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
    // A file left by an earlier run would let the first rename succeed, so it is removed
    // beforehand.
    std::remove(path.c_str());
    // There is no file to open at this point, and the rename must leave the record as it was.
    file_rename_pzh(&fr);
    EXPECT_EQ(std::string(fr.filename), path);

    const Bytes sample = pzh();
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(sample.data(), 1, sample.size(), f);
    // The content must be on disk before the second rename reads it through its own handle.
    fclose(f);
    // Uses the same record again, which works because the first call left the name unchanged.
    file_rename_pzh(&fr);
    std::remove(path.c_str());
    // The title at 2510 is placed between the base name and the extension, and its space becomes
    // an underscore.
    EXPECT_EQ(std::string(fr.filename), testing::TempDir() + "f0000001_Quarterly_report.pzh");
}

} // namespace
