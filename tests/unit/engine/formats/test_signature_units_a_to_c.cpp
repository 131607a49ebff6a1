// The formats told by a signature and a few header fields, extensions A to C: one header per
// registered signature, and the field tests that take or refuse a header.
#include <gtest/gtest.h>

#include "carve/file_list.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// A header of n bytes (zeros) with text at offset o.
Bytes text_at(size_t o, const char *s, size_t n = 64) {
    Writer w(n);
    w.str(o, s);
    return w.b;
}

// The 60-byte member header starts at 8, so its end mark 0x60 0x0A falls on 66 and 67, outside the
// signature. The name at 8 decides between the extensions a and deb.
Bytes ar(const char *first_member) {
    Writer w(68 + 64);
    w.str(0, "!<arch>\n").str(8, first_member).bytes(66, {0x60, 0x0A});
    return w.b;
}

// In this layout the fields follow the version directly, with the channel count at 10; ape_new has
// it behind a descriptor.
Bytes ape_old(uint16_t channels) {
    Writer w(64);
    w.str(0, "MAC ").le16(4, 3970).le16(10, channels).le32(12, 44100).le32(24, 1000);
    return w.b;
}

// The length at 8 says where the descriptor ends, and the channel count is 18 bytes further on: at
// 70 for a descriptor of 52.
Bytes ape_new(uint32_t descriptor, uint16_t channels) {
    Writer w(256);
    w.str(0, "MAC ").le16(4, 3990).le32(8, descriptor).le32(20, 100);
    // Keeps the write inside the 256 bytes. For 0xFFFFFFF0 the 32-bit sum descriptor + 18 would
    // wrap to 2, and the channel count would overwrite half of the signature.
    if (descriptor < 200)
        w.le16(descriptor + 18, channels);
    return w.b;
}

// Bytes 8 to 11 belong to the 12-byte signature and, read low byte first, give 4096, the
// min_filesize in the table. The fields at 12, 20 and 24 are not zero; a case below clears the one
// at 20 and is refused.
Bytes ari() {
    Writer w(64);
    w.bytes(0, {'A', 'R', 'R', 'I', 0x12, 0x34, 0x56, 0x78, 0x00, 0x10, 0x00, 0x00}).le32(12, 1).le32(20, 2).le32(24, 3);
    return w.b;
}

// The 20 is written low byte first, so byte 9 is zero already and clearing byte 8 alone empties
// the field, as the case without constants does.
Bytes java_class(uint16_t major) {
    Writer w(64);
    w.bytes(0, {0xCA, 0xFE, 0xBA, 0xBE}).be16(6, major).le16(8, 20);
    return w.b;
}

// The version is the last signature byte and picks the layout. Version 1 gets a time at 20 and its
// table offset at 38, and ignores at48 and at64; the others get three table offsets at 40, 48 and
// 64.
Bytes cow(uint8_t version, uint64_t backing, uint64_t at40, uint64_t at48, uint64_t at64) {
    Writer w(128);
    w.bytes(0, {'Q', 'F', 'I', 0xFB, 0, 0, 0, version}).be64(8, backing);
    if (version == 1)
        w.be32(20, 1500000000).be64(38, at40);
    else
        w.be64(40, at40).be64(48, at48).be64(64, at64);
    return w.b;
}

// The signature is BZh alone, so the level at 3 and the block magic from 4 to 9 are tested apart
// from it, and HeaderFields can spoil them one at a time.
Bytes bz2() {
    Writer w(64);
    w.str(0, "BZh91AY&SY");
    return w.b;
}

// Defines a function that the tests below also call by name. HeaderFields picks rows 4 and 5, ado
// and ahn, by position, so a row inserted before them would make it spoil the wrong header.
RECOGNIZER_SIGNATURES(a_to_c_signatures) {
    Writer dm3(64);
    // The signature ends with the first blank after Format. The further blanks lead up to the 3,
    // which is accepted where the letter x in HeaderFields is refused.
    dm3.str(0, "3D Geometry File Format      3");
    Writer ahn(64);
    ahn.str(0, "dbf").str(8, "AHNENBLATT");
    Writer ado(64);
    ado.bytes(0, {0x00, 0x01}).bytes(44, {0x05, 'B', 'l', 'a', 'c', 'k', 0x00, 0x00});
    Writer bim(64);
    bim.bytes(0, {0x00, 0x1F, 0x01, 0x34}).str(4, "urn:schemas-professionalDisc");
    Writer cdd(64);
    // The first byte lies outside the signature at 12 and picks the extension: 0xEF for cdd, 0xEE
    // for cdl and 0x12 for cdt.
    cdd.u8(0, 0xEF).str(12, "CONCEPT");
    return {
        {.name = "3dm", .bytes = dm3.b, .format = &file_hint_3dm, .signature = {0, 24}},
        {.name = "DB", .bytes = Writer(64).bytes(0, {0x19, 0x01, 0x00, 0x08, 0x02, 0x20}).b, .format = &file_hint_DB,
         .signature = {0, 6}},
        {.name = "a", .bytes = ar("lib.o/"), .format = &file_hint_a, .extension = "a", .signature = {0, 8}},
        {.name = "acb", .bytes = Writer(64).bytes(0, {'8', 'B', 'C', 'B', 0x00, 0x01, 0x0B}).b, .format = &file_hint_acb,
         .signature = {0, 7}},
        {.name = "ado", .bytes = ado.b, .format = &file_hint_ado, .signature = {44, 8}},
        {.name = "ahn", .bytes = ahn.b, .format = &file_hint_ahn, .signature = {8, 10}},
        {.name = "all", .bytes = Writer(64).bytes(0, {0, 0, 0, 0x48, 0, 0, 6, 4}).b, .format = &file_hint_all,
         .min_filesize = 122, .signature = {0, 8}},
        {.name = "amd", .bytes = text_at(0, "Licom-APS File V1.18"), .format = &file_hint_amd, .extension = "amd",
         .signature = {0, 16}},
        {.name = "amt", .bytes = text_at(0, "Licom-APS Tool File V1.07"), .format = &file_hint_amd,
         .extension = "amt", .signature = {0, 20}},
        {.name = "apa", .bytes = text_at(8, "com.apa.Document"), .format = &file_hint_apa, .signature = {8, 16}},
        {.name = "ape", .bytes = ape_old(2), .format = &file_hint_ape, .signature = {0, 4}},
        {.name = "apple", .bytes = Writer(64).bytes(0, {0, 5, 0x16, 7, 0, 2, 0, 0}).b, .format = &file_hint_apple,
         .signature = {0, 8}},
        {.name = "ari", .bytes = ari(), .format = &file_hint_ari, .min_filesize = 4096, .signature = {0, 12}},
        {.name = "asl", .bytes = Writer(64).bytes(0, {0, 2, '8', 'B', 'S', 'L', 0, 3, 0}).b, .format = &file_hint_asl,
         .signature = {0, 9}},
        {.name = "atd", .bytes = text_at(0, "ABS0LUTEDATABASE"), .format = &file_hint_atd, .signature = {0, 16}},
        {.name = "bdm index", .bytes = text_at(0, "INDX0100"), .format = &file_hint_bdm, .signature = {0, 8}},
        {.name = "bdm movie object", .bytes = text_at(0, "MOBJ0100"), .format = &file_hint_bdm, .signature = {0, 8}},
        {.name = "db hash 8", .bytes = Writer(64).bytes(12, {0x61, 0x15, 0x06, 0, 8, 0, 0, 0}).b,
         .format = &file_hint_berkeley, .min_filesize = 20, .signature = {12, 8}},
        {.name = "db hash 9", .bytes = Writer(64).bytes(12, {0x61, 0x15, 0x06, 0, 9, 0, 0, 0}).b,
         .format = &file_hint_berkeley, .min_filesize = 20, .signature = {12, 8}},
        {.name = "db btree 8", .bytes = Writer(64).bytes(12, {0x62, 0x31, 0x05, 0, 8, 0, 0, 0}).b,
         .format = &file_hint_berkeley, .min_filesize = 20, .signature = {12, 8}},
        {.name = "db btree 9", .bytes = Writer(64).bytes(12, {0x62, 0x31, 0x05, 0, 9, 0, 0, 0}).b,
         .format = &file_hint_berkeley, .min_filesize = 20, .signature = {12, 8}},
        {.name = "bim", .bytes = bim.b, .format = &file_hint_bim, .signature = {0, 32}},
        {.name = "binvox", .bytes = text_at(0, "#binvox 1\ndim 32 32 32\n"), .format = &file_hint_binvox,
         .signature = {0, 14}},
        {.name = "bz2", .bytes = bz2(), .format = &file_hint_bz2, .signature = {0, 3}},
        {.name = "c4d", .bytes = text_at(0, "QC4DC4D6"), .format = &file_hint_c4d, .signature = {0, 8}},
        {.name = "cam", .bytes = Writer(64).bytes(0, {0x07, 0x20, 0x4D, 0x4D}).b, .format = &file_hint_cam,
         .signature = {0, 4}},
        {.name = "catdrawing", .bytes = text_at(0, "V5_CFV2"), .format = &file_hint_catdrawing, .signature = {0, 9}},
        {.name = "cdd", .bytes = cdd.b, .format = &file_hint_cdt, .extension = "cdd", .signature = {12, 7}},
        {.name = "class", .bytes = java_class(52), .format = &file_hint_class, .signature = {0, 4}},
        {.name = "comicdoc", .bytes = text_at(0, "fLmC0001"), .format = &file_hint_cm, .signature = {0, 8}},
        {.name = "cp_", .bytes = Writer(64).bytes(0, {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 0x41}).b,
         .format = &file_hint_compress, .signature = {0, 9}},
        {.name = "cow 1", .bytes = cow(1, 300, 200, 0, 0), .format = &file_hint_cow, .min_filesize = 300,
         .signature = {0, 8}},
        {.name = "cow 2", .bytes = cow(2, 100, 4096, 0, 0), .format = &file_hint_cow, .min_filesize = 4096,
         .signature = {0, 8}},
        {.name = "cow 3", .bytes = cow(3, 100, 0, 8192, 0), .format = &file_hint_cow, .min_filesize = 8192,
         .signature = {0, 8}},
        {.name = "cpi", .bytes = text_at(0, "HDMV0100"), .format = &file_hint_cpi, .signature = {0, 8}},
        {.name = "csh", .bytes = Writer(64).bytes(0, {'c', 'u', 's', 'h', 0, 0, 0, 2, 0, 0}).b, .format = &file_hint_csh,
         .signature = {0, 10}},
        {.name = "ctg", .bytes = text_at(1, ":\\DCIM\\100CANON"), .format = &file_hint_ctg, .signature = {1, 7}},
    };
}

TEST(SignatureUnitsAToC, EveryHeaderIsTaken) {
    run_cases(a_to_c_signatures());
}

// The refused headers keep their signature whole and are wrong in the bytes outside it, so a
// refusal comes from the unit's own field tests and not from the signature lookup.
TEST(SignatureUnitsAToC, HeaderFields) {
    Bytes dm3_blanks = text_at(0, "3D Geometry File Format ", 65536 + 1024);
    // Blanks fill the 66560 bytes from 24 to the end, more than 64 KiB, so a search for the first
    // other character has nothing to find.
    std::fill(dm3_blanks.begin() + 24, dm3_blanks.end(), ' ');
    Bytes dm3_letter = text_at(0, "3D Geometry File Format    x");
    Bytes a_short = ar("lib.o/");
    a_short[67] = 0x0B;
    Bytes ado_bad = a_to_c_signatures()[4].bytes;
    // Bytes 1 here and 3 in ahn_bad lie ahead of the signatures at 44 and 8, which stay as they
    // were.
    ado_bad[1] = 0x02;
    Bytes ahn_bad = a_to_c_signatures()[5].bytes;
    ahn_bad[3] = 1;
    Bytes ari_zero = ari();
    // The field holds 2, so clearing its low byte makes all four bytes zero.
    ari_zero[20] = 0;
    Bytes bz2_block = bz2();
    bz2_block[9] = 'X';
    Bytes bz2_level = bz2();
    // The ASCII character just below 0, which tries the digit test at its edge.
    bz2_level[3] = '/';
    Bytes class_zero = java_class(50);
    class_zero[8] = 0;
    Bytes cdl = Writer(64).u8(0, 0xEE).str(12, "CONCEPT").b;
    Bytes cdt = Writer(64).u8(0, 0x12).str(12, "CONCEPT").b;
    Bytes ape_far = ape_new(0xFFFFFFF0u, 2); // a descriptor length that would wrap at 32 bits
    // Limits are tried from both sides: class versions 45 and 100 are taken, 44 and 101 refused;
    // an ape descriptor of 52 is taken, 51 refused. The cow rows expect the first table offset
    // beyond the backing offset, or else the backing offset itself: with backing 100, tables 700,
    // 900 and 800 give 700, not the largest, while backing 5000 with tables 10, 20 and 30 gives
    // 5000.
    run_cases({
        {.name = "3dm blanks to the end", .bytes = dm3_blanks, .format = &file_hint_3dm, .accepted = false, .after = 0},
        {.name = "3dm letter", .bytes = dm3_letter, .format = &file_hint_3dm, .accepted = false},
        {.name = "deb", .bytes = ar("debian-binary   "), .format = &file_hint_a, .extension = "deb"},
        {.name = "a first member debia", .bytes = ar("debia/"), .format = &file_hint_a, .extension = "a"},
        {.name = "ar without member end", .bytes = a_short, .format = &file_hint_a, .accepted = false},
        {.name = "ado version", .bytes = ado_bad, .format = &file_hint_ado, .accepted = false},
        {.name = "ahn prefix", .bytes = ahn_bad, .format = &file_hint_ahn, .accepted = false},
        {.name = "atd", .bytes = text_at(0, "Licom-APS File V1.19"), .format = &file_hint_amd, .extension = "atd"},
        {.name = "att", .bytes = text_at(0, "Licom-APS Tool File V1.08"), .format = &file_hint_amd, .extension = "att"},
        {.name = "ape mono", .bytes = ape_old(1), .format = &file_hint_ape},
        {.name = "ape 3 channels", .bytes = ape_old(3), .format = &file_hint_ape, .accepted = false},
        {.name = "ape descriptor", .bytes = ape_new(52, 2), .format = &file_hint_ape},
        {.name = "ape short descriptor", .bytes = ape_new(51, 2), .format = &file_hint_ape, .accepted = false},
        {.name = "ape descriptor channels", .bytes = ape_new(52, 0), .format = &file_hint_ape, .accepted = false},
        {.name = "ape descriptor past the buffer", .bytes = ape_far, .format = &file_hint_ape, .accepted = false},
        {.name = "ari zero field", .bytes = ari_zero, .format = &file_hint_ari, .accepted = false},
        {.name = "bz2 block magic", .bytes = bz2_block, .format = &file_hint_bz2, .accepted = false},
        {.name = "bz2 level", .bytes = bz2_level, .format = &file_hint_bz2, .accepted = false},
        {.name = "cdl", .bytes = cdl, .format = &file_hint_cdt, .extension = "cdl"},
        {.name = "cdt", .bytes = cdt, .format = &file_hint_cdt, .extension = "cdt"},
        {.name = "class 45", .bytes = java_class(45), .format = &file_hint_class},
        {.name = "class 100", .bytes = java_class(100), .format = &file_hint_class},
        {.name = "class 44", .bytes = java_class(44), .format = &file_hint_class, .accepted = false},
        {.name = "class 101", .bytes = java_class(101), .format = &file_hint_class, .accepted = false},
        {.name = "class no constants", .bytes = class_zero, .format = &file_hint_class, .accepted = false},
        {.name = "cow 1 table beyond", .bytes = cow(1, 300, 9000, 0, 0), .format = &file_hint_cow, .min_filesize = 9000},
        {.name = "cow 2 third table", .bytes = cow(2, 5000, 10, 20, 5000), .format = &file_hint_cow,
         .min_filesize = 5000},
        {.name = "cow 2 tables below backing", .bytes = cow(2, 5000, 10, 20, 30), .format = &file_hint_cow,
         .min_filesize = 5000},
        {.name = "cow 2 first wins", .bytes = cow(2, 100, 700, 900, 800), .format = &file_hint_cow,
         .min_filesize = 700},
    });
}

// Backing and table offsets are zero and the header is still taken. The expected time is the
// number that the builder writes at 20 for version 1 alone.
TEST(SignatureUnitsAToC, CowVersionOneTakesItsTime) {
    const Result r = carve(&file_hint_cow, in_filler(cow(1, 0, 0, 0, 0)), 512);
    // Ends the test on a refusal, since the time of a header that was not taken would say nothing.
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.time, 1500000000);
}

} // namespace
