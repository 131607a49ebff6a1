// Databases, documents and settings files on crafted bytes: SQLite, WordPerfect, Lotus,
// SPSS, Opera preferences, Nokia messages, torrents, time zones, type libraries, wallets and
// tax returns.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include <cstdio>

#include "formats/file_win.h"
#include "formats/file_xml.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// Crafts headers of databases, documents and settings files and compares the recognizers'
// verdicts, sizes and extensions with expected values. The builders write header fields or whole
// texts, and both the signature table and the Headers cases draw on them, the first for accepted
// samples and the second for limits and refusals. Two tests work outside these tables: one writes
// a real file, because a rename reads its content back, and one runs a text over several blocks
// and then calls the data check directly on a window cut in the middle of a character.
Bytes sqlite(uint16_t page_field, uint32_t pages, uint32_t counter, uint32_t valid_for) {
    Writer w(100);
    w.str(0, "SQLite format 3").be16(16, page_field).be32(24, counter).be32(28, pages).be32(92, valid_for);
    return w.b;
}

// What the fields mean depends on type and version. For type 0x0A version 2.1, area must reach
// past the size field at 20, so 24 passes and 20 is refused, and size may not be below area.
// Version 2.0 takes area as the minimum size and runs as carved.
Bytes wpd(uint8_t type, uint8_t major, uint8_t minor, uint32_t area, uint32_t size) {
    Writer w(600);
    w.bytes(0, {0xFF, 'W', 'P', 'C'}).le32(4, area).u8(9, type).u8(10, major).u8(11, minor).le32(20, size);
    return w.b;
}

// Little-endian without a byte order mark. The high byte is a constant zero, so this holds for
// plain ASCII input.
Bytes utf16(const std::string &s) {
    Bytes b;
    for (char c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

// The 40 signature bytes cover the first 20 characters, up to "VERSION:1". The expected size
// includes the newline after the END:VMSG line.
Bytes vmg() {
    Bytes b = utf16("BEGIN:VMSG\nVERSION:1.1\nX-IRMC-BOX:INBOX\nBEGIN:VBODY\nhello\nEND:VBODY\nEND:VMSG\n");
    return b;
}

// The text is 74 characters, or 148 bytes, and the 142 signature bytes stop just before the
// closing "-->". The filler takes the sample past the minimum size of 512.
Bytes symantec_xml() {
    Bytes b = utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!--GETRSFileHeaderSize=0x000008-->");
    b.resize(600, 0x5A);
    return b;
}

Bytes opera(const std::string &body) {
    Bytes b = {0xEF, 0xBB, 0xBF};
    const std::string head = "Opera Preferences version 2.1\n" + body;
    b.insert(b.end(), head.begin(), head.end());
    return b;
}

// The two fields must hold the same number, and that number picks the extension: 18 gives
// steuer2014 and 19 gives steuer2015, while 18 with 19 is refused.
Bytes steuer(uint32_t a, uint32_t b) {
    Writer w(64);
    w.bytes(0, {'R', '&', 'S', 0x1A, 0x11, 0x01, 0x01, 0x00}).le32(8, a).le32(12, b);
    return w.b;
}

// The length field is the size of the whole file, header included. 64 is refused, one below the
// minimum size of 65.
Bytes xpt(uint32_t length) {
    Writer w(24);
    w.bytes(0, {'X', 'P', 'C', 'O', 'M', 0x0A, 'T', 'y', 'p', 'e', 'L', 'i', 'b', 0x0D, 0x0A, 0x1A}).u8(16, 1).be32(20, length);
    // Grows the buffer to the announced length, so that the file is really as long as its header
    // says.
    w.need(length);
    return w.b;
}

// Copies the characters without a terminating zero.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(Databases, EncryptedXmlNamedAfterItsFilename) {
    // The rename reads the found file at its recorded name: give it one.
    char dir[] = "/tmp/xml-rename-XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why dir is a writable array
    // and is read only after this call.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/f0000001.xml";
    Bytes content = symantec_xml();
    // Keeps the 148 bytes of header text and one two-byte unit of filler. The length must stay
    // even, or the characters of the appended tail would no longer line up as UTF-16.
    content.resize(150);
    const Bytes tail = utf16("<data><filename>Budget 2010.xls</filename></data>");
    content.insert(content.end(), tail.begin(), tail.end());
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    // Closing flushes the content to disk, which has to happen before the rename opens the file by
    // name.
    fclose(f);
    file_recovery_t fr = idle_record();
    std::snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
    file_rename_xml(&fr);
    // The name from the filename element goes between the old base name and the extension, with
    // its space turned into an underscore.
    EXPECT_EQ(std::string(fr.filename), std::string(dir) + "/f0000001_Budget_2010.xls.xml");
    unlink(path.c_str());
    rmdir(dir);
}

} // namespace

RECOGNIZER_SIGNATURES(database_signatures) {
    Bytes opera_prefs = opera("[User Prefs]\nLanguage=en\n");
    // The zero ends the text and is not part of the file, so the table expects one byte less than
    // the buffer holds.
    opera_prefs.push_back(0);
    // The 20 signature bytes take in the version byte and the 15 reserved zeros behind it, so a
    // zero version and version '2' are separate signatures.
    Bytes tz1 = Writer(60).str(0, "TZif").b;
    Bytes tz2 = Writer(60).str(0, "TZif2").b;
    return {
        {.name = "sqlite", .bytes = Writer(40960).raw(0, sqlite(4096, 10, 7, 7).data(), 100).b, .format = &file_hint_sqlite,
         .size = 40960, .min_filesize = 100, .signature = {0, 16}},
        {.name = "sqm", .bytes = Writer(64).bytes(0, {'M', 'S', 'Q', 'M', 'x', 0}).b, .format = &file_hint_sqm,
         .signature = {0, 6}},
        {.name = "spss", .bytes = Writer(64).str(0, "$FL2@(#) SPSS DATA FILE").b, .format = &file_hint_spss,
         .signature = {0, 23}},
        {.name = "wpd", .bytes = wpd(0x0A, 2, 1, 24, 600), .format = &file_hint_wpd, .size = 600, .signature = {0, 4}},
        {.name = "wks", .bytes = Writer(64).bytes(0, {0, 0, 2, 0, 4, 4, 6, 0, 8, 0}).b, .format = &file_hint_wks,
         .signature = {0, 10}},
        {.name = "wk4", .bytes = Writer(64).bytes(0, {0, 0, 0x1A, 0, 2, 0x10, 4, 0}).b, .format = &file_hint_wks,
         .extension = "wk4", .signature = {0, 8}},
        {.name = "symantec xml", .bytes = symantec_xml(), .format = &file_hint_xml, .min_filesize = 512,
         .signature = {0, 142}},
        {.name = "opera", .bytes = opera_prefs, .format = &file_hint_win,
         .size = static_cast<int64_t>(opera_prefs.size() - 1), .signature = {0, 31}},
        {.name = "vmg", .bytes = vmg(), .format = &file_hint_vmg, .size = static_cast<int64_t>(vmg().size()),
         .signature = {0, 40}},
        {.name = "torrent", .bytes = text("d8:announce35:udp://tracker.example.org:80/announce"),
         .format = &file_hint_torrent, .signature = {0, 11}},
        {.name = "tz", .bytes = tz1, .format = &file_hint_tz, .signature = {0, 20}},
        {.name = "tz2", .bytes = tz2, .format = &file_hint_tz, .signature = {0, 20}},
        {.name = "xpt", .bytes = xpt(1000), .format = &file_hint_xpt, .size = 1000, .min_filesize = 65,
         .signature = {0, 16}},
        {.name = "wallet", .bytes = Writer(64).bytes(0, {0xBA, 'W', 'A', 'L', 'L', 'E', 'T', 0}).b,
         .format = &file_hint_wallet, .signature = {0, 8}},
        {.name = "tax", .bytes = Writer(64).bytes(0, {'T', 'T', 'F', 'N', 1, 1}).b, .format = &file_hint_tax,
         .signature = {0, 6}},
        {.name = "steuer", .bytes = steuer(18, 18), .format = &file_hint_steuer2014, .extension = "steuer2014",
         .signature = {0, 8}},
    };
}

namespace {

TEST(Databases, Headers) {
    // The last two arguments are the change counter and the counter value for which the page count
    // was valid. When they agree the size is 4096 * 10 = 40960; with 7 and 6 below, the page count
    // is not used.
    Bytes current = sqlite(4096, 10, 7, 7);
    current.resize(40960, 0x11);
    Bytes stale = sqlite(4096, 10, 7, 6);
    // The two-byte field cannot hold 65536, so SQLite stores 1 for that page size.
    Bytes big_pages = sqlite(1, 1, 3, 3);
    big_pages.resize(65536, 0x22);
    std::string cut_at = "[User Prefs]\nLanguage=en\n";
    // 0x81 cannot begin a UTF-8 character, so the file ends right before it, at 3 + 30 + 25 = 58,
    // although readable text follows.
    Bytes opera_cut = opera(cut_at + "\x81" + "more text after the byte that is not text\n");
    run_cases({
        {.name = "sqlite 4096 x 10", .bytes = current, .format = &file_hint_sqlite, .size = 40960},
        {.name = "sqlite not current", .bytes = stale, .format = &file_hint_sqlite, .size = CARVED},
        {.name = "sqlite page size 1000", .bytes = sqlite(1000, 10, 7, 7), .format = &file_hint_sqlite,
         .accepted = false},
        {.name = "sqlite page size 256", .bytes = sqlite(256, 10, 7, 7), .format = &file_hint_sqlite, .accepted = false},
        {.name = "sqlite page size 65536", .bytes = big_pages, .format = &file_hint_sqlite, .size = 65536},
        {.name = "wpd 6 size below its area", .bytes = wpd(0x0A, 2, 1, 100, 99), .format = &file_hint_wpd,
         .accepted = false},
        {.name = "wpd 6 area too small", .bytes = wpd(0x0A, 2, 1, 20, 600), .format = &file_hint_wpd, .accepted = false},
        {.name = "wpd 5", .bytes = wpd(0x0A, 2, 0, 300, 0), .format = &file_hint_wpd, .size = CARVED,
         .min_filesize = 300},
        {.name = "wpd old", .bytes = wpd(0x0A, 0, 7, 20, 0), .format = &file_hint_wpd, .min_filesize = 20},
        {.name = "wpd other file", .bytes = wpd(0x2C, 3, 0, 50, 0), .format = &file_hint_wpd, .min_filesize = 50},
        {.name = "wpd other file of version 5", .bytes = wpd(0x2C, 5, 0, 50, 0), .format = &file_hint_wpd,
         .accepted = false},
        {.name = "wpd unknown type", .bytes = wpd(0x0B, 2, 1, 24, 600), .format = &file_hint_wpd, .accepted = false},
        {.name = "opera ends at a byte that is not text", .bytes = opera_cut, .format = &file_hint_win,
         .size = static_cast<int64_t>(3 + 30 + cut_at.size())},
        {.name = "torrent without a length", .bytes = text("d8:announcex"), .format = &file_hint_torrent,
         .accepted = false},
        {.name = "xpt too short", .bytes = xpt(64), .format = &file_hint_xpt, .accepted = false},
        {.name = "steuer 2015", .bytes = steuer(19, 19), .format = &file_hint_steuer2014, .extension = "steuer2015"},
        {.name = "steuer fields differ", .bytes = steuer(18, 19), .format = &file_hint_steuer2014, .accepted = false},
    });
}

TEST(Databases, OperaPreferencesOverSeveralBlocks) {
    // A second block of text then a zero: the mark is skipped only in the first block.
    std::string body;
    // The loop stops at 28 lines of 25 bytes. With the 33 bytes in front the text is 733 bytes
    // long and ends in its second 512-byte block.
    while (body.size() < 700)
        body += "Key=Value of the setting\n";
    Bytes prefs = opera(body);
    const size_t length = prefs.size();
    prefs.push_back(0);
    const Result r = carve(&file_hint_win, in_filler(prefs), 512);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.size, length);
    // A window whose last byte starts a sequence is read no further than its end.
    std::vector<unsigned char> window(1024, 'a');
    // 0xE2 opens a three-byte UTF-8 sequence, of which the window holds just the first byte. The
    // vector ends there too, so reading the other two would leave its memory.
    window[1023] = 0xE2;
    file_recovery_t fr = idle_record();
    // Sets the position to the middle of the window, as if the first 512 bytes had already been
    // checked.
    fr.calculated_file_size = 512;
    // A sequence cut off by the window is no sign of the end of the text, so the check must ask
    // for more data.
    EXPECT_EQ(data_check_win(window.data(), 1024, &fr), DC_CONTINUE);
}

} // namespace
