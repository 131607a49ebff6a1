// Mail stores, contacts, notes and finance files: the header fields and sizes, the nickname
// cache's entry walk, the bookkeeping backup's record chain and its title, and the finance
// data file met inside its own backup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "carve/file_list.h"
#include "formats/file_nk2.h"
#include "formats/file_qbb.h"
#include "logcapture.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

Bytes pst_ansi(uint32_t size) {
    Writer w(512);
    w.str(0, "!BDN").u8(10, 14).le32(168, size);
    return w.b;
}

Bytes pst_unicode(uint64_t size) {
    Writer w(600);
    w.str(0, "!BDN").u8(10, 23).le32(184, static_cast<uint32_t>(size)).le32(188, static_cast<uint32_t>(size >> 32));
    return w.b;
}

Bytes dbx(uint32_t size) {
    Writer w(128);
    w.bytes(0, {0xCF, 0xAD, 0x12, 0xFE}).le32(124, size);
    return w.b;
}

Bytes wab() {
    Writer w(64);
    w.bytes(0, {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11, 0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4});
    return w.b;
}

Bytes nsf(uint8_t at17) {
    Writer w(64);
    w.bytes(0, {0x1A, 0x00, 0x00, 0x04, 0x00, 0x00}).u8(16, '%').u8(17, at17);
    return w.b;
}

Bytes one(uint32_t size) {
    Writer w(256);
    w.bytes(0, {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3})
        .le32(196, size);
    return w.b;
}

Bytes myo(uint32_t last) {
    Writer w(2600);
    w.le32(0, last).str(2510, "FC!DEF");
    return w.b;
}

Bytes qbw(uint32_t pages, const char *maui = "MAUI") {
    Writer w(128);
    w.str(4, "V").le32(52, pages).str(96, maui);
    return w.b;
}

Bytes qbw2(const char *sybase = "Sybase") {
    Writer w(2200);
    w.bytes(20, {0x5E, 0xBA, 0x7A, 0xDA}).str(2170, sybase);
    return w.b;
}

// A bookkeeping backup: a 14-byte first record (byte 6: 2 for qbb, 1 for qbmb), then a
// record of the given type carrying the data size and the title, then the data.
Bytes qbb(uint8_t kind, uint16_t type, uint32_t data_size, const std::string &title, int title_len = -1) {
    Writer w;
    w.bytes(0, {0x45, 0x86, 0x00, 0x00, 0x06, 0x00, kind, 0x00});
    w.le16(14, 0x8645).le16(16, type).le16(18, static_cast<uint16_t>(22 + title.size()));
    w.le32(28, data_size).le16(42, static_cast<uint16_t>(title_len < 0 ? title.size() : title_len));
    w.str(44, title.c_str());
    w.need(44 + title.size() + data_size);
    return w.b;
}

// A nickname cache: the header with items_count, then each item's entries (value type and,
// for the types that carry data, its size), then the trailer.
struct Nk2Entry {
    uint16_t type;
    uint32_t size = 0;
};
Bytes nk2(const std::vector<std::vector<Nk2Entry>> &items, bool trailer = true) {
    Writer w;
    w.bytes(0, {0x0D, 0xF0, 0xAD, 0xBA, 0x0A, 0x00, 0x00, 0x00}).le32(12, static_cast<uint32_t>(items.size()));
    size_t pos = 16;
    for (const auto &entries : items) {
        w.le32(pos, static_cast<uint32_t>(entries.size()));
        pos += 4;
        for (const Nk2Entry &e : entries) {
            w.le16(pos, e.type);
            pos += 16;
            if (e.type == 0x1F || e.type == 0x102) {
                w.le32(pos, e.size);
                pos += 4 + e.size;
            }
        }
    }
    w.need(pos + (trailer ? 12 : 0));
    return w.b;
}

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

} // namespace

RECOGNIZER_SIGNATURES(mail_finance_signatures) {
    return {
        {.name = "pst", .bytes = pst_ansi(1000), .format = &file_hint_pst, .size = 1000, .signature = {0, 4}},
        {.name = "dbx", .bytes = dbx(128), .format = &file_hint_pst, .extension = "dbx", .size = 128, .signature = {0, 4}},
        {.name = "wab", .bytes = wab(), .format = &file_hint_pst, .extension = "wab", .size = CARVED, .signature = {0, 16}},
        {.name = "nk2", .bytes = nk2({{{3}, {3}}}), .format = &file_hint_nk2, .size = 64, .signature = {0, 8}},
        {.name = "nsf", .bytes = nsf(0x85), .format = &file_hint_nsf, .size = CARVED, .signature = {0, 6}},
        {.name = "one", .bytes = one(4096), .format = &file_hint_one, .size = 4096, .min_filesize = 200, .signature = {0, 16}},
        {.name = "rfp", .bytes = Writer(64).str(0, "URL3:ver3:").b, .format = &file_hint_rfp, .size = CARVED, .signature = {0, 10}},
        {.name = "qdf", .bytes = Writer(64).bytes(0, {0xAC, 0x9E, 0xBD, 0x8F, 0x00, 0x00}).b, .format = &file_hint_qdf,
         .size = CARVED, .signature = {0, 6}},
        {.name = "qbb", .bytes = qbb(2, 2, 2000, "Acme"), .format = &file_hint_qbb, .size = 2048, .signature = {0, 8}},
        {.name = "qbmb", .bytes = qbb(1, 2, 2000, "Acme"), .format = &file_hint_qbb, .extension = "qbmb", .size = 2048,
         .signature = {0, 8}},
        {.name = "qbw", .bytes = qbw(3), .format = &file_hint_qbb, .extension = "qbw", .size = 4096, .signature = {4, 4}},
        {.name = "qbw sybase", .bytes = qbw2(), .format = &file_hint_qbb, .extension = "qbw", .size = CARVED,
         .signature = {20, 4}},
        {.name = "myo", .bytes = myo(2999), .format = &file_hint_myo, .size = 3000, .signature = {2510, 6}},
        {.name = "paf", .bytes = Writer(64).raw(0, "500\0" "500\0" "PAF", 11).b, .format = &file_hint_paf,
         .size = CARVED, .signature = {0, 11}},
    };
}

TEST(MailFinance, HeaderFieldsAndSizes) {
    run_cases({
        // Personal folders: the ANSI form's 32-bit size must exceed 460, the Unicode
        // form's 64-bit size 512.
        {.name = "ansi 461", .bytes = pst_ansi(461), .format = &file_hint_pst, .size = 461},
        {.name = "ansi 460", .bytes = pst_ansi(460), .format = &file_hint_pst, .accepted = false},
        {.name = "unicode 513", .bytes = pst_unicode(513), .format = &file_hint_pst, .size = 513},
        {.name = "unicode 512", .bytes = pst_unicode(512), .format = &file_hint_pst, .accepted = false},
        {.name = "dbx 127", .bytes = dbx(127), .format = &file_hint_pst, .accepted = false},
        {.name = "nsf without 0x85", .bytes = nsf(0x84), .format = &file_hint_nsf, .accepted = false},
        {.name = "one 199", .bytes = one(199), .format = &file_hint_one, .accepted = false},
        // A notebook shorter than it says is not kept.
        {.name = "one past the disk", .bytes = one(200000), .format = &file_hint_one, .size = 0},
        {.name = "myo last byte 2514", .bytes = myo(2514), .format = &file_hint_myo, .accepted = false},
        {.name = "myo last byte 2515", .bytes = myo(2515), .format = &file_hint_myo, .size = 2516},
        // (99 + 1) pages of 1024 bytes.
        {.name = "qbw 99", .bytes = qbw(99), .format = &file_hint_qbb, .extension = "qbw", .size = 102400,
         .after = 110000},
        {.name = "qbw without MAUI", .bytes = qbw(3, "MAUX"), .format = &file_hint_qbb, .accepted = false},
        {.name = "qbw without Sybase", .bytes = qbw2("Sybasf"), .format = &file_hint_qbb, .accepted = false},
    });
}

TEST(MailFinance, LargeSizesAreNotCutTo32Bits) {
    // A Unicode store's size above 4 GiB, and a company file of 2^32 - 1 + 1 pages.
    const Result pst = carve(&file_hint_pst, in_filler(pst_unicode((uint64_t{1} << 32) + 600)), 512);
    ASSERT_TRUE(pst.accepted);
    EXPECT_EQ(pst.calculated_file_size, (uint64_t{1} << 32) + 600);
    const Result q = carve(&file_hint_qbb, in_filler(qbw(0xFFFFFFFFu)), 512);
    ASSERT_TRUE(q.accepted);
    EXPECT_EQ(q.calculated_file_size, (uint64_t{1} << 32) * 1024);
    const Result m = carve(&file_hint_myo, in_filler(myo(0xFFFFFFFFu)), 512);
    ASSERT_TRUE(m.accepted);
    EXPECT_EQ(m.calculated_file_size, uint64_t{1} << 32);
}

TEST(MailFinance, NicknameCacheWalk) {
    run_cases({
        // 16 + 4 + two 16-byte entries + the 12-byte trailer.
        {.name = "two flags", .bytes = nk2({{{3}, {3}}}), .format = &file_hint_nk2, .size = 64},
        // Entries with data: 16 + 4 + the size field + the data.
        {.name = "text and binary", .bytes = nk2({{{0x1F, 6}, {0x102, 10}}, {{1}, {0xA}, {0xB}}}),
         .format = &file_hint_nk2, .size = 16 + 4 + 26 + 30 + 4 + 48 + 12},
        {.name = "no items", .bytes = nk2({}), .format = &file_hint_nk2, .size = 28},
    });

    LogCapture log(LOG_LEVEL_INFO);
    const Result r = carve(&file_hint_nk2, in_filler(nk2({{{3}, {0x40}}})), 512);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.offset_error, 36u); // the second entry
    EXPECT_NE(log.text().find("nk2   entry 0040 size=? at 0x24\n"), std::string::npos) << log.text();
}

TEST(MailFinance, NicknameCacheEndsInsideWhatWasCarved) {
    // Each of these ends cleanly, rejected: no trailer, an entry whose size runs past the
    // file, and a count of items far beyond the bytes there are.
    Bytes no_trailer = nk2({{{3}}}, false);
    Bytes huge_entry = nk2({{{0x1F, 4}}});
    huge_entry[36] = 0xFF, huge_entry[37] = 0xFF, huge_entry[38] = 0xFF, huge_entry[39] = 0xFF;
    Bytes many_items = nk2({{{3}}});
    many_items[12] = many_items[13] = many_items[14] = many_items[15] = 0xFF;
    for (const Bytes *b : {&no_trailer, &huge_entry, &many_items}) {
        file_recovery_t fr = idle_record();
        fr.file_check = &file_check_nk2;
        EXPECT_EQ(run_file_check(fr, text(*b)), 0u);
    }
    // The same file with its trailer and 100 bytes behind it is cut after the trailer.
    Bytes longer = nk2({{{3}}});
    longer.resize(longer.size() + 100, 0x55);
    file_recovery_t fr = idle_record();
    fr.file_check = &file_check_nk2;
    EXPECT_EQ(run_file_check(fr, text(longer)), 48u);
}

TEST(MailFinance, BookkeepingBackupChain) {
    Bytes no_second = qbb(2, 2, 2000, "Acme");
    no_second[14] = 0x44;
    run_cases({
        // The data starts where the record chain stops.
        {.name = "title of 10", .bytes = qbb(2, 2, 500, "Acme Books"), .format = &file_hint_qbb,
         .size = 44 + 10 + 500},
        // No type-2 record in the chain: no size, refused.
        {.name = "no type 2", .bytes = qbb(2, 3, 2000, "Acme"), .format = &file_hint_qbb, .accepted = false},
        {.name = "no second record", .bytes = no_second, .format = &file_hint_qbb, .accepted = false},
    });
}

TEST(MailFinance, BookkeepingBackupTakesItsTitle) {
    const EngineTempDir dir;
    struct Row {
        const char *name;
        Bytes bytes;
        std::string expected; // the base name after the rename
    } rows[] = {
        {"title", qbb(2, 2, 100, "Acme Books"), "f0000001_Acme_Books.qbb"},
        // A title longer than its record stays out of the name.
        {"title past the record", qbb(2, 2, 100, "Acme", 40), "f0000001.qbb"},
        {"no type 2", qbb(2, 3, 100, "Acme"), "f0000001.qbb"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.path("f0000001.qbb");
        EngineTempDir::write(path, text(row.bytes));
        file_recovery_t fr = idle_record();
        snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
        file_rename_qbb(&fr);
        EXPECT_EQ(std::string(fr.filename), dir.path(row.expected));
    }
    // A recorded name that names no file leaves the name as it is.
    file_recovery_t fr = idle_record();
    snprintf(fr.filename, sizeof(fr.filename), "%s", dir.path("missing/f0000002.qbb").c_str());
    file_rename_qbb(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("missing/f0000002.qbb"));
}

TEST(MailFinance, FinanceFileInsideItsBackup) {
    const Bytes qdf = Writer(64).bytes(0, {0xAC, 0x9E, 0xBD, 0x8F, 0x00, 0x00}).b;
    const RecognizerIndex index({&file_hint_qdf, &file_hint_doc});
    FILE *copy = tmpfile();
    ASSERT_NE(copy, nullptr);
    fwrite(qdf.data(), 1, qdf.size(), copy);
    struct Row {
        const char *name;
        const char *filename;
        uint64_t calculated; // the backup's own size: above the bytes carved means not whole
        bool starts_new;
    } rows[] = {
        {"backup not whole", "f0000001.qdf-backup.doc", 1000, false},
        {"backup whole", "f0000001.qdf-backup.doc", 32, true},
        {"other document", "f0000001.doc", 1000, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        file_recovery_t current = index.in_progress(&file_hint_doc);
        snprintf(current.filename, sizeof(current.filename), "%s", row.filename);
        current.handle = copy;
        current.file_size = qdf.size();
        current.calculated_file_size = row.calculated;
        current.file_check = &file_check_size;
        file_recovery_t fresh = idle_record();
        EXPECT_EQ(index.header(text(qdf), 0, fresh, &current) == &file_hint_qdf, row.starts_new);
    }
    header_ignored(nullptr);
    fclose(copy);
}
