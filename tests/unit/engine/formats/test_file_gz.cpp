// gzip members: the header walk to the deflate data, the one-byte inflation of its start
// and the extension it gives, the header met inside a compound document, and the stored
// name.  Members are made here with zlib; the real search over gzip and tar output is in
// test_documents_search.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "carve/file_list.h"
#include "formats/file_doc.h"
#include "formats/file_gz.h"
#include "logcapture.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// Compresses data into a bare deflate stream. The window bits of -15 tell zlib to leave out its
// own header and trailer, as gzip() below writes the gzip ones around the result.
std::string raw_deflate(const std::string &data) {
    z_stream s;
    memset(&s, 0, sizeof(s));
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // A single deflate() call with Z_FINISH reaches Z_STREAM_END only if all the output fits, so
    // the buffer starts at the upper bound for this input and is cut to total_out afterwards.
    std::string out(deflateBound(&s, data.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// What gzip() puts in the header. The flags decide which fields are written: a name given without
// bit 0x08 is left out, and a set bit with an empty string still writes the field's length or
// terminator.
struct Member {
    unsigned char flags = 0;
    uint32_t mtime = 0;
    std::string extra, name, comment;
};

// A gzip member of data with the optional fields asked for (the CRC-16 when FHCRC is set
// is not checked, so it is left zero).
std::string gzip(const std::string &data, const Member &m = Member()) {
    std::string h = {'\x1f', '\x8b', '\x08', static_cast<char>(m.flags)};
    // Least significant byte first: 1600000000 is 0x5F5E1000 and is stored as 00 10 5E 5F.
    for (int i = 0; i < 4; i++)
        h.push_back(static_cast<char>((m.mtime >> (8 * i)) & 0xFF));
    // The explicit length keeps the leading zero byte, which would otherwise end the literal.
    h += std::string("\x00\x03", 2);
    // The optional parts must follow in this order: extra field, name, comment, header CRC. The
    // extra field has a two-byte length in front, so it can hold at most 65535 bytes; name and
    // comment end at a zero byte.
    if (m.flags & 0x04) {
        h.push_back(static_cast<char>(m.extra.size() & 0xFF));
        h.push_back(static_cast<char>(m.extra.size() >> 8));
        h += m.extra;
    }
    if (m.flags & 0x08)
        h += m.name + std::string(1, '\0');
    if (m.flags & 0x10)
        h += m.comment + std::string(1, '\0');
    if (m.flags & 0x02)
        h += std::string(2, '\0');
    // The trailer holds the CRC-32 and the length of the uncompressed data, both little-endian.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    std::string t;
    for (int i = 0; i < 4; i++)
        t.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; i++)
        t.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
    return h + raw_deflate(data) + t;
}

// The start of a tar archive: a file name at 0 and the magic at 257. The magic's length is passed
// in because the magic contains zero bytes. The 600 bytes reach past the 512-byte tar header.
std::string tar_block(const char *magic, size_t magic_len) {
    std::string b(600, '\0');
    b.replace(0, 8, "file.txt");
    b.replace(257, magic_len, magic, magic_len);
    return b;
}

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

const std::string text = "The quick brown fox jumps over the lazy dog, again and again.\n";

} // namespace

RECOGNIZER_SIGNATURES(gz_signatures) {
    return {{.name = "gz", .bytes = bytes_of(gzip(text)), .format = &file_hint_gz, .size = CARVED, .signature = {0, 3}}};
}

namespace {

TEST(Gzip, HeaderAndExtension) {
    // The first line is 16 characters long, so html.substr(16) in the rows below starts right at
    // the HTML tag.
    const std::string html = "<!DOCTYPE html>\n<HTML><head></head><body>" + text + "</body></HTML>\n";
    // Many rows come in pairs around a limit: 15 and 16 bytes out, 272 and 273, the tag at 255 and
    // 256. The extra field sets where the deflate data starts: 10 header bytes, 2 length bytes and
    // 489 of content give 501, while 499 gives 511. Flags 0x1E ask for all four optional parts.
    struct Row {
        const char *what;
        std::string bytes;
        const char *extension; // NULL: refused
    } rows[] = {
        {"plain text", gzip(text), "gz"},
        {"16 bytes out", gzip(std::string(16, 'x')), "gz"},
        {"15 bytes out", gzip(std::string(15, 'x')), nullptr},
        {"reserved flag", gzip(text, {0x20, 0, "", "", ""}), nullptr},
        {"with name, comment, extra field and header CRC", gzip(text, {0x1E, 0, "abcd", "notes.txt", "a note"}), "gz"},
        {"a name that runs past the buffer", gzip(text, {0x08, 0, "", "n", ""}).substr(0, 10) + std::string(70000, 'n'),
         nullptr},
        {"deflate data at 501", gzip(std::string(400, 'a'), {0x04, 0, std::string(489, 'e'), "", ""}), "gz"},
        {"deflate data at 511, one byte to inflate", gzip(std::string(400, 'a'), {0x04, 0, std::string(499, 'e'), "", ""}),
         nullptr},
        {"deflate data at 512", gzip(std::string(400, 'a'), {0x04, 0, std::string(500, 'e'), "", ""}), nullptr},
        {"corrupt deflate data", std::string("\x1f\x8b\x08\x00\0\0\0\0\0\x03", 10) + std::string(100, '\xff'), nullptr},
        {"GNU tar", gzip(tar_block("ustar  \0", 8) + text), "tar.gz"},
        {"GNU tar header, 272 bytes out", gzip(tar_block("ustar  \0", 8).substr(0, 272)), "gz"},
        {"GNU tar header, 273 bytes out", gzip(tar_block("ustar  \0", 8).substr(0, 273)), "tar.gz"},
        {"POSIX tar", gzip(tar_block("ustar\0" "00", 8) + text), "gz"},
        {"HTML", gzip(html), "html.gz"},
        {"HTML tag at 255", gzip(std::string(255, ' ') + html.substr(16)), "html.gz"},
        {"HTML tag after 255", gzip(std::string(256, ' ') + html.substr(16)), "gz"},
        {"XML", gzip("<?xml version=\"1.0\"?>\n<root/>\n"), "xml.gz"},
        {"Xournal", gzip("<?xml version=\"1.0\" standalone=\"no\"?>\n<xournal version=\"0.4\">"), "xoj"},
        {"Ableton", gzip("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\">"), "als"},
        {"Ableton CRLF", gzip("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ableton MajorVersion=\"5\">"), "als"},
        {"KMyMoney", gzip("<?xml version=\"1.0\"?>\n<!DOCTYPE KMYMONEY-FILE>\n<KMYMONEY-FILE>"), "kmy"},
        {"R data", gzip("RDX2\nX\n" + text), "RData"},
        {"PVP", gzip("PVP " + text), "pvp"},
        {"schematic", gzip(std::string("\x0a\x00\x09Schematic", 12) + text), "schematic"},
    };
    std::vector<Case> cases;
    // A null extension turns into accepted = false with an empty extension.
    for (const Row &r : rows)
        cases.push_back({.name = r.what, .bytes = bytes_of(r.bytes), .format = &file_hint_gz,
                         .accepted = r.extension != nullptr, .extension = r.extension != nullptr ? r.extension : "",
                         .size = CARVED, .min_filesize = 22});
    run_cases(cases);

    // The modification time.
    const Result r = carve(&file_hint_gz, in_filler(bytes_of(gzip(text, {0, 1600000000, "", "", ""}))), 512);
    EXPECT_EQ(r.time, 1600000000);
}

// A gzip header met while a compound document is being carved starts a new file only if the bytes
// carved so far already form a whole document.
TEST(Gzip, InsideACompoundDocument) {
    const RecognizerIndex index_{&file_hint_gz, &file_hint_doc};
    // A compound file of one stream whose data holds a gzip member.
    const std::string member = gzip(std::string(3000, 'z') + "end");
    // Three 512-byte sectors: the header, the allocation table (sector 0, at 512) and the
    // directory (sector 1, at 1024).
    std::string doc(3 * 512, '\0');
    const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    memcpy(&doc[0], magic, 8);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            doc[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Major version 3, the little-endian byte order mark, then sector sizes as powers of two: 9
    // for 512 bytes and 6 for 64.
    doc[26] = 3;
    doc[28] = '\xfe';
    doc[29] = '\xff';
    doc[30] = 9;
    doc[32] = 6;
    // One allocation table sector, and the directory starts at sector 1. The 0xFFFFFFFE values
    // below mean that the chains for small streams and for further table sectors are empty.
    put32(44, 1);
    put32(48, 1);
    put32(60, 0xFFFFFFFE);
    put32(68, 0xFFFFFFFE);
    // The header's 109 slots for table sectors fill it exactly to 512. Slot 0 names sector 0 and
    // the rest are free.
    for (int k = 0; k < 109; k++)
        put32(76 + 4 * k, k == 0 ? 0 : 0xFFFFFFFF);
    // Sector 0 is marked as a table sector, sector 1 as the end of the directory's chain, and the
    // others as free.
    for (int k = 0; k < 128; k++)
        put32(512 + 4 * k, k == 0 ? 0xFFFFFFFD : k == 1 ? 0xFFFFFFFE : 0xFFFFFFFF);
    const char root[] = "R\0o\0o\0t\0";
    memcpy(&doc[1024], root, 8);
    // The name length in bytes counts the UTF-16 terminator: (4 + 1) * 2 = 10. Type 5 is the root
    // entry.
    doc[1024 + 64] = 10;
    doc[1024 + 66] = 5;

    struct Case {
        const char *what;
        std::string carved;
        // Whether the gzip member is expected to start a file of its own.
        bool starts;
    } cases[] = {
        {"after a whole compound file", doc, true},
        {"inside a compound file that is not whole yet", doc.substr(0, 1024), false},
    };
    for (const Case &c : cases) {
        // The reset comes before the fields are filled in, so that it cannot undo them.
        file_recovery_t current = index_.in_progress(&file_hint_doc);
        reset_file_recovery(&current);
        current.file_stat = index_.stat(&file_hint_doc);
        current.file_check = &file_check_doc;
        current.handle = tmpfile();
        fwrite(c.carved.data(), 1, c.carved.size(), current.handle);
        // Pushes the buffered bytes out to the file, so that a check reading through the handle
        // finds them.
        fflush(current.handle);
        current.file_size = c.carved.size();
        file_recovery_t fresh{};
        EXPECT_EQ(index_.header(member, 0, fresh, &current) == &file_hint_gz, c.starts) << c.what;
        fclose(current.handle);
    }
}

TEST(GzipName, StoredNameIntoTheRecordedName) {
    EngineTempDir dir;
    const std::string path = dir.path("f0000001.gz");
    // Flags 0x0C put an extra field before the name, so the name is found only by stepping over
    // that field.
    const std::string named = gzip("some text to compress, some text to compress", {0x0C, 0, "ab", "notes.txt", ""});
    EngineTempDir::write(path, named);
    // The naming the header check arranges for the hand-over.
    file_recovery_t fr{};
    {
        const RecognizerIndex index{&file_hint_gz};
        ASSERT_EQ(index.header(named, 0, fr), &file_hint_gz);
    }
    snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
    // Stops the test here if the header check set no rename function, as the next line calls
    // through the pointer.
    ASSERT_NE(fr.file_rename, nullptr);
    fr.file_rename(&fr);
    // The stored name goes between the recorded base name and the extension.
    EXPECT_EQ(std::string(fr.filename), dir.path("f0000001_notes.txt.gz"));

    // The found file's data lives in an unnamed temporary copy: nothing at the recorded
    // name, nothing renamed.
    snprintf(fr.filename, sizeof(fr.filename), "%s", dir.path("missing.gz").c_str());
    file_rename_gz(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("missing.gz"));
}

} // namespace
