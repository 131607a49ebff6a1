// The database, log, key-store and application-data recognisers: one header per registered
// signature, the field tests that refuse a header, the sizes the headers and record walks
// give, and hostile records that must end the walk cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "carve/file_list.h"
#include "formats/file_fp7.h"
#include "formats/file_hdf.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// The string goes at offset 0 of an n-byte buffer, 64 bytes by default, so a header test that
// reads past the signature still finds bytes there.
Bytes text(const char *s, size_t n = 64) {
    Writer w(n);
    w.str(0, s);
    return w.b;
}

// Places the bytes at offset `at`, for signatures that do not open the file: the edb one stands at
// 4, the fdb one at 5.
Bytes raw(std::initializer_list<uint8_t> v, size_t at = 0, size_t n = 64) {
    Writer w(n);
    w.bytes(at, v);
    return w.b;
}

// The same bytes serve the signature table and the shadow-page test, so both see one header.
Bytes edb() { return raw({0xEF, 0xCD, 0xAB, 0x89, 0x20, 0x06, 0x00, 0x00}, 4); }

// An event log: the 48-byte header, records of the given lengths (signature "LfLe", or bad
// where the length is negated) and the end-of-file record.
Bytes evt(std::initializer_list<int> records, bool eof = true) {
    // Sizes expected of this log are sums of its parts: evt({64}) gives 48 + 64 + 40 = 152 bytes.
    Writer w(48);
    // The word at 16 is the offset of the first record, which follows the 48-byte header directly.
    w.le32(0, 0x30).str(4, "LfLe").le32(16, 48);
    size_t at = 48;
    for (int r : records) {
        // The sign only selects the signature; the length stored is the absolute value, so -64
        // writes a 64-byte record marked "LfLx".
        const uint32_t length = static_cast<uint32_t>(r < 0 ? -r : r);
        // A length of 4096 or more gets just its first 8 bytes, so 0x7FFFFFFF does not make the
        // buffer grow to 2 GiB. Such a length must come last and with eof false, because the
        // offset still advances by all of it.
        w.le32(at, length).str(at + 4, r < 0 ? "LfLx" : "LfLe").need(at + (length < 4096 ? length : 8));
        at += length;
    }
    if (eof) {
        // The end record is 0x28 = 40 bytes long: its length and four marker words fill the first
        // 20, and need() extends the buffer to the full length.
        w.le32(at, 0x28).le32(at + 4, 0x11111111).le32(at + 8, 0x22222222).le32(at + 12, 0x33333333)
            .le32(at + 16, 0x44444444).need(at + 0x28);
    }
    return w.b;
}

// A Zope FileStorage: "FS21", then transactions of the given lengths and statuses, each
// followed by the 8-byte copy of its length, then zeros.
Bytes zope(std::initializer_list<std::pair<uint64_t, char>> transactions, size_t tail = 64) {
    Writer w(4);
    w.str(0, "FS21");
    size_t at = 4;
    for (const auto &t : transactions) {
        // A transaction starts with 8 bytes that hold its own offset here, then its length at 8
        // and its status at 16, all big-endian.
        w.be64(at, at).be64(at + 8, t.first).u8(at + 16, static_cast<uint8_t>(t.second));
        if (t.first > 4096)
            return w.b; // a hostile length: nothing follows it here
        // The length leaves out its trailing copy, so the step is length + 8. A length of 40 at
        // offset 4 puts the copy at 44 and the next transaction at 52.
        w.be64(at + t.first, t.first);
        at += t.first + 8;
    }
    w.need(at + tail);
    return w.b;
}

// The file size that ends right after the last length copy: 4 for "FS21" plus length + 8 for each
// transaction, so {40, 40} gives 100. Transactions that the walk must refuse are left out of the
// list.
uint64_t zope_size(std::initializer_list<uint64_t> lengths) {
    uint64_t size = 4;
    for (uint64_t l : lengths)
        size += l + 8;
    return size;
}

// One data descriptor: where an object's data starts in the file and how many bytes it takes. The
// greatest offset + length decides the expected size.
struct Dd {
    uint32_t offset, length;
};

// An HDF4 file of `size` bytes: descriptor blocks at the given offsets (the first at 4),
// chained in order.
Bytes hdf(const std::vector<std::pair<uint32_t, std::vector<Dd>>> &blocks, size_t size) {
    // The expected size is one more than the furthest data end: a descriptor {100, 400} ends at
    // 500 and the case expects 501.
    Writer w(size);
    w.bytes(0, {0x0E, 0x03, 0x13, 0x01});
    for (size_t k = 0; k < blocks.size(); k++) {
        const uint32_t at = blocks[k].first;
        const auto &dds = blocks[k].second;
        // A block opens with a 16-bit descriptor count and the 32-bit offset of the next block, 0
        // in the last one. The 12-byte descriptors start 6 bytes in, so for the block at 4 the
        // first is at 10, with its data offset at 14 and its length at 18.
        w.be16(at, static_cast<uint16_t>(dds.size())).be32(at + 2, k + 1 < blocks.size() ? blocks[k + 1].first : 0);
        for (size_t d = 0; d < dds.size(); d++)
            w.be16(at + 6 + 12 * d, 0x02BE).be16(at + 8 + 12 * d, 1).be32(at + 10 + 12 * d, dds[d].offset)
                .be32(at + 14 + 12 * d, dds[d].length);
    }
    return w.b;
}

Bytes ibd(uint16_t type, uint32_t flags, bool supremum = true) {
    // 49272 is the end of the 8-byte "supremum" at 49264, so the buffer holds both record names
    // and nothing after them. The signature itself lies deep in the file, at 49251, while the type
    // and flags are read near its start.
    Writer w(49272);
    w.be16(24, type).be32(54, flags).str(49251, "infimum");
    if (supremum)
        w.str(49264, "supremum");
    return w.b;
}

Bytes ldf(uint8_t at24 = 0x63) { return Writer(64).bytes(0, {0x01, 0x0F, 0, 0}).u8(22, 2).u8(24, at24).b; }

// The entry count at 8 follows the 8 signature bytes; a store with 0 entries is refused.
Bytes jks(uint32_t entries) { return Writer(64).bytes(0, {0xFE, 0xED, 0xFE, 0xED, 0, 0, 0, 2}).be32(8, entries).b; }

// Byte 4 alone separates the two formats: 0x65 makes a kdb, 0x67 a kdbx.
Bytes keepass(uint8_t b4) { return raw({0x03, 0xD9, 0xA2, 0x9A, b4, 0xFB, 0x4B, 0xB5}, 0, 200); }

// `size` is what the header states and `n` what the buffer holds, kept apart so that a case can
// claim more than there is. The eighth signature byte is the zero after "mozLz40".
Bytes jsonlz4(uint32_t size, size_t n) { return Writer(n).str(0, "mozLz40").le32(8, size).b; }

Bytes itunes(uint32_t total) { return Writer(128).str(0, "mhbd").u8(4, 0x68).le32(8, total).b; }

Bytes gm(uint32_t version) { return Writer(64).bytes(0, {0x91, 0xD5, 0x12, 0x00}).le32(4, version).b; }

// The size follows from the side count, 16 + 65500 * sides: 65516 for one side, and the bare
// 16-byte header for none.
Bytes fds(uint8_t sides) { return Writer(64).str(0, "FDS\x1A").u8(4, sides).b; }

// The three fields decide together: v0100 must be 0x0100, and filesize gives the size, except that
// 512 with unk2 at 0 is taken as a cabinet and runs on.
Bytes hdr(uint16_t v0100, uint16_t unk2, uint32_t filesize) {
    return Writer(64).str(0, "ISc(").le16(6, v0100).le16(16, unk2).le32(20, filesize).b;
}

// The first four bytes are also the footer's, so a search for the footer must not settle on the
// header: without a real footer the expected size is 0.
const std::initializer_list<uint8_t> hr9_magic = {0xC0, 0xDE, 0xCA, 0xFE, 0, 0, 0, 0, 'H', 'e', 'r',
                                                  'e',  'd',  'i',  's',  0x99, ' '};

// A Heredis file whose footer stands at footer_at (the file ends 76 bytes after it) (none when 0).
Bytes hr9(size_t footer_at, size_t n = 600) {
    Writer w(n);
    w.bytes(0, hr9_magic);
    if (footer_at != 0)
        w.bytes(footer_at, {0xC0, 0xDE, 0xCA, 0xFE});
    return w.b;
}

// An offset of 0 leaves that tag out. One tag is enough when it is NAVW, and the expected minimum
// size is then its offset; with neither tag the header is refused.
Bytes fob(const char *keyword, size_t navnl, size_t navw) {
    Writer w(400);
    w.str(0, keyword);
    if (navnl != 0)
        w.str(navnl, "NAVNL");
    if (navw != 0)
        w.str(navw, "NAVW");
    return w.b;
}

// These 15 bytes are common to both FileMaker formats. Byte 15 tells them apart: 0 for fp5, the
// "H" of "HBAM7" for fp7.
const std::initializer_list<uint8_t> fp_magic = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
                                                 0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0};

Bytes fp5() { return Writer(64).bytes(0, fp_magic).u8(15, 0).b; }

// "HBAM" at 525 is required for acceptance, and "Pro 12" at 542 changes the extension to fp12.
Bytes fp7(bool pro12, bool hbam = true) {
    Writer w(600);
    w.bytes(0, fp_magic).str(15, "HBAM7");
    if (hbam)
        w.str(525, "HBAM");
    if (pro12)
        w.str(542, "Pro 12");
    return w.b;
}

// Each signature is given as {offset, length} and must match where the builder puts the bytes, as
// with {5, 7} for the fdb.
RECOGNIZER_SIGNATURES(app_data_signatures) {
    std::vector<Case> cases = {
        {.name = "edb", .bytes = edb(), .format = &file_hint_edb, .signature = {4, 8}},
        {.name = "evt", .bytes = evt({64}), .format = &file_hint_evt, .size = 48 + 64 + 40, .signature = {0, 8}},
        {.name = "fbk", .bytes = text("TableData 1"), .format = &file_hint_fbk, .size = CARVED,
         .signature = {0, 10}},
        {.name = "fdb", .bytes = raw({0x00, 0x00, 0x00, 0x5C, 0xA0, 0x83, 0x02}, 5), .format = &file_hint_fdb,
         .signature = {5, 7}},
        {.name = "fp5", .bytes = fp5(), .format = &file_hint_fp5, .signature = {0, 16}},
        {.name = "fp7", .bytes = fp7(false), .format = &file_hint_fp7, .min_filesize = 4096, .signature = {0, 20}},
        {.name = "fs", .bytes = zope({{40, ' '}}), .format = &file_hint_fs, .size = static_cast<int64_t>(zope_size({40})),
         .signature = {0, 4}},
        {.name = "hdf", .bytes = hdf({{4, {{100, 400}}}}, 600), .format = &file_hint_hdf, .size = 501,
         .signature = {0, 4}},
        {.name = "ibd", .bytes = ibd(8, 0x21), .format = &file_hint_ibd, .min_filesize = 49272,
         .signature = {49251, 7}},
        {.name = "ldf", .bytes = ldf(), .format = &file_hint_ldf, .signature = {0, 4}},
        {.name = "jks", .bytes = jks(1), .format = &file_hint_jks, .min_filesize = 26, .signature = {0, 8}},
        {.name = "kdb", .bytes = keepass(0x65), .format = &file_hint_kdb, .min_filesize = 124, .signature = {0, 8}},
        {.name = "kdbx", .bytes = keepass(0x67), .format = &file_hint_kdbx, .min_filesize = 124,
         .signature = {0, 8}},
        {.name = "key", .bytes = text("323382b3c4f1c6d2aaaaaaaaaaaaaaaa"), .format = &file_hint_key, .size = 32,
         .signature = {0, 16}},
        {.name = "jsonlz4", .bytes = jsonlz4(300, 400), .format = &file_hint_jsonlz4, .size = 300,
         .signature = {0, 8}},
        {.name = "http", .bytes = text("HTTP/1.1 200 OK\r\nDate: Mon"), .format = &file_hint_http,
         .size = CARVED, .signature = {0, 22}},
        {.name = "imb", .bytes = Writer(64).u8(0, 1).str(4, "Incredimail 2").b, .format = &file_hint_imb,
         .min_filesize = 16, .signature = {1, 15}},
        {.name = "itunes", .bytes = itunes(2000), .format = &file_hint_itunes, .size = 2000, .min_filesize = 104,
         .signature = {0, 8}},
        {.name = "gam", .bytes = raw({'G', 'A', 'P', 'P', 0x07, 0x02}), .format = &file_hint_gam,
         .signature = {0, 6}},
        {.name = "gct", .bytes = text("JLGEN2XFI"), .format = &file_hint_gct, .size = 2416, .signature = {0, 9}},
        {.name = "fds", .bytes = fds(1), .format = &file_hint_fds, .size = 65500 + 16, .min_filesize = 16,
         .signature = {0, 4}},
        {.name = "fos", .bytes = text("FO4_SAVEGAME"), .format = &file_hint_fos, .min_filesize = 16,
         .signature = {0, 11}},
        {.name = "fwd", .bytes = text("FRWD0120"), .format = &file_hint_fwd, .size = CARVED, .signature = {0, 8}},
        {.name = "hdr", .bytes = hdr(0x0100, 1, 1000), .format = &file_hint_hdr, .size = 1000, .signature = {0, 4}},
        {.name = "hr9", .bytes = hr9(300), .format = &file_hint_hr9, .size = 300 + 4 + 76, .signature = {0, 17}},
    };
    // The object keywords of the NAV exports.
    for (const char *keyword : {"Codeunit ", "Dataport ", "Form ", "MenuSuite ", "Report ", "Table ", "XMLport "})
        cases.push_back({.name = std::string("fob ") + keyword, .bytes = fob(keyword, 120, 300),
                         .format = &file_hint_fob, .min_filesize = 300,
                         .signature = {0, std::string(keyword).size()}});
    // Every Game Maker version with its extension.
    const std::pair<uint32_t, const char *> versions[] = {{810, "gm81"}, {800, "gmk"}, {702, "gmk"}, {701, "gmk"},
                                                          {620, "gmk"},  {600, "gm6"}, {530, "gmd"}, {520, "gmd"},
                                                          {510, "gmd"},  {500, "gmd"}, {430, "gmd"}};
    // The version is part of the 8 signature bytes, so each one is a header of its own. All share
    // the gm6 hint, which is why the extension has to be checked for each.
    for (const auto &v : versions)
        cases.push_back({.name = "gm " + std::to_string(v.first), .bytes = gm(v.first), .format = &file_hint_gm6,
                         .extension = v.second, .signature = {0, 8}});
    return cases;
}

TEST(AppData, Signatures) { run_cases(app_data_signatures()); }

// Most cases change one field of a header accepted above, so a refusal points at that field. The
// ibd cases go through type and flags as a pair, since flags 0 passes with type 8 but not with
// type 0. For fp12, 9400 bytes of further data must be cut down to two whole 4096-byte blocks,
// 8192.
TEST(AppData, HeaderFields) {
    run_cases({
        {.name = "evt first record too short", .bytes = evt({7}, false), .format = &file_hint_evt, .accepted = false},
        {.name = "fdb inside an fdb", .bytes = raw({0x00, 0x00, 0x00, 0x5C, 0xA0, 0x83, 0x02}, 5),
         .format = &file_hint_fdb, .accepted = false, .current = &file_hint_fdb},
        {.name = "fob NAVW only", .bytes = fob("Table ", 0, 200), .format = &file_hint_fob, .min_filesize = 200},
        {.name = "fob neither tag", .bytes = fob("Table ", 0, 0), .format = &file_hint_fob, .accepted = false},
        {.name = "fp7 without HBAM at 525", .bytes = fp7(false, false), .format = &file_hint_fp7, .accepted = false},
        {.name = "fp12 cut to 4096-byte blocks", .bytes = fp7(true), .format = &file_hint_fp7, .extension = "fp12",
         .size = 8192, .after = 9400},
        {.name = "fs first status x", .bytes = zope({{40, 'x'}}), .format = &file_hint_fs, .accepted = false},
        {.name = "fs first length 14", .bytes = zope({{14, ' '}}), .format = &file_hint_fs, .accepted = false},
        {.name = "hdf no descriptors", .bytes = hdf({{4, {}}}, 64), .format = &file_hint_hdf, .accepted = false},
        {.name = "ibd type 8 flags 0", .bytes = ibd(8, 0), .format = &file_hint_ibd},
        {.name = "ibd type 8 flags 0x01", .bytes = ibd(8, 0x01), .format = &file_hint_ibd, .accepted = false},
        {.name = "ibd type 0 flags 1", .bytes = ibd(0, 1), .format = &file_hint_ibd},
        {.name = "ibd type 0 flags 0", .bytes = ibd(0, 0), .format = &file_hint_ibd, .accepted = false},
        {.name = "ibd type 2", .bytes = ibd(2, 0x21), .format = &file_hint_ibd, .accepted = false},
        {.name = "ibd without supremum", .bytes = ibd(8, 0x21, false), .format = &file_hint_ibd, .accepted = false},
        {.name = "ldf byte 24", .bytes = ldf(0x64), .format = &file_hint_ldf, .accepted = false},
        {.name = "jks without entries", .bytes = jks(0), .format = &file_hint_jks, .accepted = false},
        {.name = "jsonlz4 size 0", .bytes = jsonlz4(0, 64), .format = &file_hint_jsonlz4, .accepted = false},
        {.name = "jsonlz4 shorter than its size", .bytes = jsonlz4(1u << 30, 64), .format = &file_hint_jsonlz4,
         .size = CARVED},
        {.name = "itunes length 11", .bytes = itunes(11), .format = &file_hint_itunes, .accepted = false},
        {.name = "fds no sides", .bytes = fds(0), .format = &file_hint_fds, .size = 16},
        {.name = "hdr 512 bytes is a cabinet", .bytes = hdr(0x0100, 0, 512), .format = &file_hint_hdr,
         .extension = "cab", .size = CARVED},
        {.name = "hdr 512 bytes with unk2", .bytes = hdr(0x0100, 1, 512), .format = &file_hint_hdr, .size = 512},
        {.name = "hdr val0100", .bytes = hdr(0x0101, 1, 1000), .format = &file_hint_hdr, .accepted = false},
        {.name = "hr9 without footer", .bytes = hr9(0), .format = &file_hint_hr9, .size = 0},
    });
}

// A header page 4096 bytes into an Exchange database is its shadow copy; 8192 bytes in it
// starts a new database.
TEST(AppData, ExchangeShadowHeader) {
    const RecognizerIndex index({&file_hint_edb});
    // The length is passed because the header contains zero bytes, where a plain C string would
    // stop. The copy is complete before the temporary buffer goes away at the end of the
    // statement.
    const std::string page(reinterpret_cast<const char *>(edb().data()), 64);
    for (const uint64_t in : {uint64_t{4096}, uint64_t{8192}}) {
        file_recovery_t current = index.in_progress(&file_hint_edb);
        // The size reached so far is the position of the page within the database in progress, the
        // only thing that differs between the two rounds.
        current.file_size = in;
        file_recovery_t fresh = idle_record();
        EXPECT_EQ(index.header(page, 0, fresh, &current), in == 4096 ? nullptr : &file_hint_edb) << in;
    }
}

// A bad record normally ends the file where the records before it end, while a record reaching
// past the disk gives size 0. For the wrapping lengths, the walk stands at 52: UINT64_MAX - 7 plus
// 8 is a step of 0, which would loop for ever, and UINT64_MAX - 60 plus 8 is a step of -53, to
// before the file's start.
TEST(AppData, RecordWalks) {
    // Reaches past the furthest data end, 1000 + 1000, which only the second block describes: 2001
    // comes out only if the chain is followed.
    const uint64_t two_blocks = 2 * 1024;
    run_cases({
        // The walk crosses several windows.
        {.name = "evt long", .bytes = evt({300, 300, 300, 300, 300, 300, 300, 300}), .format = &file_hint_evt,
         .size = 48 + 8 * 300 + 40},
        {.name = "evt third record bad", .bytes = evt({64, 64, -64, 64}, false), .format = &file_hint_evt,
         .size = 48 + 2 * 64},
        {.name = "evt record shorter than 8", .bytes = evt({64, 4}, false), .format = &file_hint_evt,
         .size = 48 + 64},
        {.name = "evt record past the disk", .bytes = evt({64, 0x7FFFFFFF}, false), .format = &file_hint_evt,
         .size = 0},
        {.name = "fs long", .bytes = zope({{500, ' '}, {700, 'c'}, {300, 'p'}, {900, 'u'}}), .format = &file_hint_fs,
         .size = static_cast<int64_t>(zope_size({500, 700, 300, 900}))},
        {.name = "fs status x ends it", .bytes = zope({{40, ' '}, {40, 'c'}, {40, 'x'}}), .format = &file_hint_fs,
         .size = static_cast<int64_t>(zope_size({40, 40}))},
        // Lengths whose step wraps to 0 or back before the walk's offset end it there.
        {.name = "fs length wraps to 0", .bytes = zope({{40, ' '}, {UINT64_MAX - 7, ' '}}), .format = &file_hint_fs,
         .size = static_cast<int64_t>(zope_size({40}))},
        {.name = "fs length wraps below", .bytes = zope({{40, ' '}, {UINT64_MAX - 60, 'c'}}), .format = &file_hint_fs,
         .size = static_cast<int64_t>(zope_size({40}))},
        {.name = "fs length to 2^63", .bytes = zope({{40, ' '}, {(uint64_t{1} << 63) - 60, 'c'}}),
         .format = &file_hint_fs, .size = static_cast<int64_t>(zope_size({40}))},
        {.name = "hdf ends at 5000", .bytes = hdf({{4, {{100, 4900}, {0xFFFFFFFF, 0xFFFFFF}}}}, 5000),
         .format = &file_hint_hdf, .size = 5001},
        {.name = "hdf chained blocks", .bytes = hdf({{4, {{100, 50}}}, {200, {{1000, 1000}}}}, two_blocks),
         .format = &file_hint_hdf, .size = 2001},
        {.name = "hdf empty chained block", .bytes = hdf({{4, {{100, 50}}}, {200, {}}}, 600),
         .format = &file_hint_hdf, .size = 0},
        // An end past 4 GiB: a 32-bit sum would wrap to a small size that the carve holds.
        {.name = "hdf end past 2^32", .bytes = hdf({{4, {{0xFFFFFF00, 0x200}}}}, 600), .format = &file_hint_hdf,
         .size = 0},
        {.name = "hdf block past the file", .bytes = Writer().raw(0, hdf({{4, {{100, 50}}}}, 600).data(), 600)
                                                        .be32(6, 0xFFFFFF00).b,
         .format = &file_hint_hdf, .size = 0},
    });
}

// The checks are called directly on a whole file, without a header test first.
TEST(AppData, FileChecksOnCarvedSizes) {
    file_recovery_t fr = idle_record();
    fr.file_check = &file_check_fp7;
    // 10000 bytes hold two whole 4096-byte blocks; the remaining 1808 are dropped.
    EXPECT_EQ(run_file_check(fr, std::string(10000, 'x')), 8192u);
    // A count of 65535 descriptors in a short file cannot be read.
    Bytes big = hdf({{4, {{100, 50}}}}, 600);
    // Bytes 4 and 5 are the first block's count. At 12 bytes each, 65535 descriptors would need
    // 786420 bytes, and the file has 600.
    big[4] = 0xFF;
    big[5] = 0xFF;
    // A new record, so that nothing set for the fp7 check reaches this one.
    fr = idle_record();
    fr.file_check = &file_check_hdf;
    EXPECT_EQ(run_file_check(fr, std::string(big.begin(), big.end())), 0u);
}

} // namespace
