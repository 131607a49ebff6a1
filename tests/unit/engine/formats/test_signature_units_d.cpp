// The formats told by a signature and header fields, extensions D: one header per registered
// signature, the field tests, and the times and minimum sizes the headers give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "carve/file_list.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// Puts s at offset o of an n-byte buffer. A signature deep in the file needs a larger n than the
// default: "MLT" at 588 is built with 1024.
Bytes text_at(size_t o, const char *s, size_t n = 128) {
    Writer w(n);
    w.str(o, s);
    return w.b;
}

// The four bytes at 0 are the registered signature. "NS" at 14 is checked besides it, as changing
// byte 15 alone gets the header refused.
Bytes dar() {
    Writer w(64);
    w.bytes(0, {0, 0, 0, 0x7B}).str(14, "NS");
    return w.b;
}

// The text has 27 characters and the signature spans 28, so the zero after it counts too. The size
// field at 28 ends at byte 32, the smallest size accepted. Above 4096 only a 64-byte buffer is
// made, whatever size the field claims.
Bytes urlcache(uint32_t size) {
    Writer w(size > 4096 ? 64 : size);
    w.str(0, "Client UrlCache MMF Ver 5.2").le32(28, size);
    return w.b;
}

// The 12 letters of "BrowserVisit" start 44 bytes after the magic, which gives the minimum sizes
// in the table: 4 + 44 + 12 = 60 and 10 + 44 + 12 = 66.
Bytes nfpk(size_t at) {
    Writer w(128);
    w.str(at, "NFPKDDAT").str(at + 44, "BrowserVisit");
    return w.b;
}

// The year is a single byte holding two digits: 99 stands for 1999 and 19 for 2019.
Bytes dbf(uint8_t year, uint8_t month, uint8_t day) {
    Writer w(64);
    w.bytes(0, {0x03, year, month, day}).le32(4, 10).le16(8, 97).le16(10, 20);
    return w.b;
}

// v16 and v24 are the fields at offsets 16 and 24, whose accepted values depend on the version.
// Without a date nothing is written at 63.
Bytes ddf(uint8_t version, uint32_t v16, uint32_t v24, const char *date = nullptr) {
    Writer w(128);
    w.bytes(0, {'D', 'D', 'F', version}).le32(16, v16).le32(24, v24);
    if (date != nullptr)
        w.str(63, date);
    return w.b;
}

// A DSS header: the version byte, its name, then the digits at 38 (date first).
Bytes dss(uint8_t version, const char *digits) {
    Writer w(128);
    // Version 3 spells "ds2", other versions "dss". The cast is required: the choice is not a
    // constant, and braces refuse to narrow it from char to uint8_t.
    w.bytes(0, {version, 'd', 's', static_cast<uint8_t>(version == 3 ? '2' : 's')}).str(38, digits);
    return w.b;
}

// The first 12 digits give the time; the other 12 do not change it but must still be digits.
const char dss_digits[] = "800102030405061122334455"; // 24 digits: 1980-01-02 03:04:05

// The offset is stored twice, at 8 and 16, and the copies must agree. The minimum file size is
// offset + size: 0x1000 + 0x800 = 0x1800.
Bytes ds_store(uint32_t offset, uint32_t size) {
    Writer w(64);
    w.bytes(0, {0, 0, 0, 1, 'B', 'u', 'd', '1'}).be32(8, offset).be32(12, size).be32(16, offset);
    return w.b;
}

// The magic at 24 reads as little-endian 60011 with 0x6B and 60012 with 0x6C. The date at 4 is
// already in seconds since 1970.
Bytes dump(uint8_t magic) {
    Writer w(64);
    w.le32(0, 1).le32(4, 1234567890).bytes(24, {magic, 0xEA, 0, 0});
    return w.b;
}

// Each signature is given as offset and length. The order of rows matters: HeaderFields takes the
// "dmp" row by its index 12, so a new row belongs after it, or that index must change.
RECOGNIZER_SIGNATURES(d_signatures) {
    return {
        {.name = "dar", .bytes = dar(), .format = &file_hint_dar, .signature = {0, 4}},
        {.name = "dat account", .bytes = text_at(0, "0~"), .format = &file_hint_dat, .min_filesize = 8,
         .signature = {0, 8}},
        {.name = "dat url cache", .bytes = urlcache(1024), .format = &file_hint_dat, .size = 1024, .min_filesize = 32,
         .signature = {0, 28}},
        {.name = "dat visits at 4", .bytes = nfpk(4), .format = &file_hint_dat, .min_filesize = 60,
         .signature = {4, 8}},
        {.name = "dat visits at 10", .bytes = nfpk(10), .format = &file_hint_dat, .min_filesize = 66,
         .signature = {10, 8}},
        {.name = "dbf", .bytes = dbf(99, 12, 31), .format = &file_hint_dbf, .signature = {0, 1}},
        {.name = "dbn", .bytes = text_at(0, "File created on 01/02/2010\r\n\r\n[HEADER]\r\n"), .format = &file_hint_dbn,
         .signature = {0, 16}},
        {.name = "dcm", .bytes = Writer(256).bytes(128, {'D', 'I', 'C', 'M', 2, 0, 0, 0, 'U', 'L'}).b,
         .format = &file_hint_dcm, .signature = {128, 10}},
        {.name = "ddf 3", .bytes = ddf(3, 0x30, 512), .format = &file_hint_ddf, .signature = {0, 4}},
        {.name = "ddf 4", .bytes = ddf(4, 0x60, 512), .format = &file_hint_ddf, .signature = {0, 4}},
        {.name = "ddf 5", .bytes = ddf(5, 0x80, 4096), .format = &file_hint_ddf, .signature = {0, 4}},
        {.name = "diskimage", .bytes = text_at(12, "SPCI"), .format = &file_hint_dim, .signature = {12, 4}},
        {.name = "dmp", .bytes = Writer(64).bytes(0, {3, 0, 1}).str(3, "EXPORT:V10.02.01").b, .format = &file_hint_dmp,
         .signature = {0, 11}},
        {.name = "ds2", .bytes = dss(3, dss_digits), .format = &file_hint_ds2, .min_filesize = 512, .signature = {0, 4}},
        {.name = "DS_Store", .bytes = ds_store(0x1000, 0x800), .format = &file_hint_ds_store, .min_filesize = 0x1800,
         .signature = {0, 8}},
        {.name = "dsc", .bytes = text_at(588, "MLT", 1024), .format = &file_hint_dsc, .signature = {588, 3}},
        {.name = "dss", .bytes = dss(2, dss_digits), .format = &file_hint_dss, .min_filesize = 898, .signature = {0, 4}},
        {.name = "dta 71", .bytes = Writer(64).bytes(0, {0x71, 2, 1, 1}).b, .format = &file_hint_dta,
         .signature = {0, 3}},
        {.name = "dta 72", .bytes = Writer(64).bytes(0, {0x72, 2, 1, 1}).b, .format = &file_hint_dta,
         .signature = {0, 3}},
        {.name = "dump old", .bytes = dump(0x6B), .format = &file_hint_dump, .signature = {24, 4}},
        {.name = "dump new", .bytes = dump(0x6C), .format = &file_hint_dump, .signature = {24, 4}},
    };
}

TEST(SignatureUnitsD, EveryHeaderIsTaken) {
    run_cases(d_signatures());
}

// The altered copies each change one field of a header that is otherwise accepted, so a refusal
// can be traced to that field. Limits are tested from both sides where possible: a version 5 ddf
// passes with 512 and 4096 but not with 511 or 4097.
TEST(SignatureUnitsD, HeaderFields) {
    Bytes dar_bad = dar();
    dar_bad[15] = 'T';
    Bytes dat_no_visit = nfpk(4);
    // Byte 59 is the last letter of "BrowserVisit", which lies at 48 to 59 when the magic is at 4.
    dat_no_visit[59] = 'X';
    Bytes dbf_reserved = dbf(99, 1, 1);
    dbf_reserved[20] = 1;
    Bytes dbf_tail = dbf(99, 1, 1);
    dbf_tail[31] = 1;
    Bytes dbn_505 = text_at(0, "File created on ", 1024);
    // The tag covers bytes 505 to 512, so the first 512 bytes hold just seven of its eight
    // characters.
    memcpy(&dbn_505[505], "[HEADER]", 8);
    Bytes dbn_504 = dbn_505;
    // One byte earlier the tag ends at 511 and fits whole. The "]" left at 512 by the copied
    // buffer does no harm.
    memcpy(&dbn_504[504], "[HEADER]", 8);
    // Index 12 is the "dmp" row. Its signature ends with the "V" at byte 10, so byte 11 is the
    // first digit of the version.
    Bytes dmp_letter = d_signatures()[12].bytes;
    dmp_letter[11] = 'x';
    Bytes dss_letter = dss(2, dss_digits);
    dss_letter[61] = 'a'; // past the date, still refused
    Bytes ds_store_bad = ds_store(0x1000, 0x800);
    // Byte 19 is the low byte of the second offset, which becomes 0x1001 against 0x1000 at 8.
    ds_store_bad[19] = 1;
    // In the row with a sum above 32 bits, 0xFFFFF000 + 0x2000 must give 0x100001000; added in 32
    // bits it would wrap to 0x1000.
    run_cases({
        {.name = "dar flags", .bytes = dar_bad, .format = &file_hint_dar, .accepted = false},
        {.name = "dat url cache too small", .bytes = urlcache(31), .format = &file_hint_dat, .accepted = false},
        {.name = "dat without visits", .bytes = dat_no_visit, .format = &file_hint_dat, .accepted = false},
        {.name = "dbf 2019", .bytes = dbf(19, 6, 1), .format = &file_hint_dbf},
        {.name = "dbf year 20", .bytes = dbf(20, 6, 1), .format = &file_hint_dbf, .accepted = false},
        {.name = "dbf year 80", .bytes = dbf(80, 6, 1), .format = &file_hint_dbf, .accepted = false},
        {.name = "dbf year 120", .bytes = dbf(120, 6, 1), .format = &file_hint_dbf, .accepted = false},
        {.name = "dbf month 13", .bytes = dbf(99, 13, 1), .format = &file_hint_dbf, .accepted = false},
        {.name = "dbf day 0", .bytes = dbf(99, 1, 0), .format = &file_hint_dbf, .accepted = false},
        {.name = "dbf reserved", .bytes = dbf_reserved, .format = &file_hint_dbf, .accepted = false},
        {.name = "dbf byte 31", .bytes = dbf_tail, .format = &file_hint_dbf, .accepted = false},
        {.name = "dbn at 504", .bytes = dbn_504, .format = &file_hint_dbn},
        {.name = "dbn at 505", .bytes = dbn_505, .format = &file_hint_dbn, .accepted = false},
        {.name = "ddf 3 record 0x40", .bytes = ddf(3, 0x40, 512), .format = &file_hint_ddf, .accepted = false},
        {.name = "ddf 3 frame 1024", .bytes = ddf(3, 0x30, 1024), .format = &file_hint_ddf, .accepted = false},
        {.name = "ddf 5 frame 512", .bytes = ddf(5, 0x40, 512), .format = &file_hint_ddf},
        {.name = "ddf 5 frame 4097", .bytes = ddf(5, 0x40, 4097), .format = &file_hint_ddf, .accepted = false},
        {.name = "ddf 5 frame 511", .bytes = ddf(5, 0x40, 511), .format = &file_hint_ddf, .accepted = false},
        {.name = "dmp version letter", .bytes = dmp_letter, .format = &file_hint_dmp, .accepted = false},
        {.name = "dss non-digit", .bytes = dss_letter, .format = &file_hint_dss, .accepted = false},
        {.name = "ds2 non-digit", .bytes = dss(3, "80010203040506112233445x"), .format = &file_hint_ds2,
         .accepted = false},
        {.name = "DS_Store offsets differ", .bytes = ds_store_bad, .format = &file_hint_ds_store, .accepted = false},
        {.name = "DS_Store sum above 32 bits", .bytes = ds_store(0xFFFFF000u, 0x2000), .format = &file_hint_ds_store,
         .min_filesize = 0x100001000LL},
        {.name = "dump volume 2", .bytes = Writer(dump(0x6B).size()).raw(0, dump(0x6B).data(), 64).le32(0, 2).b,
         .format = &file_hint_dump, .accepted = false},
    });
}

TEST(SignatureUnitsD, TimesFromTheHeader) {
    // The header's digits are a local time: each row's seconds since 1970 are worked out
    // for the zone it names (UTC, or central Europe: one hour ahead in winter, two in
    // summer).
    const char *tz = getenv("TZ");
    // Copied before the loop, since setenv may overwrite or free the text getenv points to.
    // Afterwards tz is used only to tell whether the variable was set.
    const std::string saved = tz != nullptr ? tz : "";
    const char *const utc = "UTC0";
    // POSIX rules count hours west of Greenwich, so -1 means one hour ahead. Summer time runs from
    // the last Sunday of March to the last Sunday of October. Spelling the rule out avoids
    // depending on installed zone files.
    const char *const cet = "CET-1CEST,M3.5.0,M10.5.0/3";
    // The same digits in two zones differ by the offset: 1299215167 in UTC less 3600 is 1299211567
    // in winter. A space in place of the underscore leaves the ddf accepted but with time 0.
    const struct {
        const char *name;
        const char *zone;
        Bytes bytes;
        const file_hint_t *format;
        int32_t time;
    } cases[] = {
        {"ddf dated", utc, ddf(4, 0x30, 512, "2011-03-04_050607"), &file_hint_ddf, 1299215167},
        {"ddf dated, central Europe", cet, ddf(4, 0x30, 512, "2011-03-04_050607"), &file_hint_ddf, 1299211567},
        {"ddf undated", utc, ddf(4, 0x30, 512, "2011-03-04 050607"), &file_hint_ddf, 0},
        {"ds2 80 is 1980", utc, dss(3, dss_digits), &file_hint_ds2, 315630245},
        {"ds2 00 is 2000", utc, dss(3, "000102030405061122334455"), &file_hint_ds2, 946782245},
        {"ds2 37 is 2037", utc, dss(3, "370102030405061122334455"), &file_hint_ds2, 2114478245},
        {"dss 2012", utc, dss(2, "121231235958000000000000"), &file_hint_dss, 1356998398},
        {"dss in a summer of central Europe", cet, dss(2, "120701120000000000000000"), &file_hint_dss, 1341136800},
        {"dump", utc, dump(0x6C), &file_hint_dump, 1234567890},
    };
    for (const auto &c : cases) {
        setenv("TZ", c.zone, 1);
        // Makes the C library take up the new TZ; localtime_r, for one, need not reread it by
        // itself.
        tzset();
        const Result r = carve(c.format, in_filler(c.bytes), 512);
        // EXPECT rather than ASSERT, because an early return would skip the restoring of TZ below.
        EXPECT_TRUE(r.accepted) << c.name;
        EXPECT_EQ(r.time, c.time) << c.name;
    }
    // An unset TZ means the system's default zone while an empty one means UTC, so a variable that
    // was absent has to be removed, not set to "".
    if (tz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The zone is shared by the whole process, so tests run later would otherwise still see the
    // last row's.
    tzset();
}

} // namespace
