// ZIP archives: the extension the first local entry gives, the record walk that sizes the
// archive (descriptor forms, zip64 records, cut and damaged archives) and what it leaves for
// the second copy of the hand-over.  Archives are built here byte by byte; the real search
// over the archives that zip, fastjar and python write is in test_zip_search.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "carve/file_list.h"
#include "core/common.h"
#include "formats/file_zip.h"
#include "logcapture.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

enum Descriptor { NO_DESCRIPTOR, SIGNED, UNSIGNED, SIGNED64, UNSIGNED64 };

struct Member {
    Member(std::string name_, Bytes data_ = filler(700, 99), uint16_t compression_ = 8,
           Descriptor descriptor_ = NO_DESCRIPTOR, bool sizes_in_header_ = true)
        : name(std::move(name_)), data(std::move(data_)), compression(compression_), descriptor(descriptor_),
          sizes_in_header(sizes_in_header_) {}
    std::string name;
    Bytes data; // the member's bytes as stored
    uint16_t compression;
    Descriptor descriptor;
    bool sizes_in_header; // false: zero sizes before the data (streamed members)
    bool zip64 = false;   // FFFFFFFF sizes and a zip64 extra field
    Bytes extra;          // the local extra field's other records (zip writes a timestamp one)
    uint16_t time = 0x6354, date = 0x512D; // 2020-09-13 12:26:40
};

struct Archive {
    Archive(std::vector<Member> members_, std::string comment_ = "", bool zip64_end_ = false,
            bool signature_record_ = false)
        : members(std::move(members_)), comment(std::move(comment_)), zip64_end(zip64_end_),
          signature_record(signature_record_) {}
    std::vector<Member> members;
    std::string comment;
    bool zip64_end;        // a zip64 end record (with extensible data) and its locator
    bool signature_record; // a digital signature record after the central directory
};

void put(Bytes &b, uint64_t v, int n) {
    for (int i = 0; i < n; i++)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }
void put(Bytes &b, const Bytes &s) { b.insert(b.end(), s.begin(), s.end()); }

// The local entry of a member: header, name, extra field, data and descriptor.
Bytes local_entry(const Member &m) {
    Bytes b;
    const uint64_t size = m.data.size();
    const bool wide = m.zip64 || m.descriptor == SIGNED64 || m.descriptor == UNSIGNED64;
    put(b, "PK\x03\x04");
    put(b, wide ? 45 : 20, 2);
    put(b, m.descriptor != NO_DESCRIPTOR ? 8 : 0, 2);
    put(b, m.compression, 2);
    put(b, m.time, 2);
    put(b, m.date, 2);
    put(b, 0x12345678, 4);
    const uint64_t header_size = m.sizes_in_header ? size : 0;
    put(b, wide ? 0xFFFFFFFF : header_size, 4);
    put(b, wide ? 0xFFFFFFFF : header_size, 4);
    put(b, m.name.size(), 2);
    put(b, (wide ? 20 : 0) + m.extra.size(), 2);
    put(b, m.name);
    if (wide) {
        put(b, 1, 2);
        put(b, 16, 2);
        put(b, header_size, 8);
        put(b, header_size, 8);
    }
    put(b, m.extra);
    put(b, m.data);
    if (m.descriptor != NO_DESCRIPTOR) {
        const int width = m.descriptor == SIGNED64 || m.descriptor == UNSIGNED64 ? 8 : 4;
        if (m.descriptor == SIGNED || m.descriptor == SIGNED64)
            put(b, "PK\x07\x08");
        put(b, 0x12345678, 4);
        put(b, size, width);
        put(b, size, width);
    }
    return b;
}

Bytes central_entry(const Member &m, uint64_t offset) {
    Bytes b;
    put(b, "PK\x01\x02");
    put(b, 20, 2);
    put(b, 20, 2);
    put(b, m.descriptor != NO_DESCRIPTOR ? 8 : 0, 2);
    put(b, m.compression, 2);
    put(b, m.time, 2);
    put(b, m.date, 2);
    put(b, 0x12345678, 4);
    put(b, m.data.size(), 4);
    put(b, m.data.size(), 4);
    put(b, m.name.size(), 2);
    put(b, 0, 2);
    put(b, 0, 2);
    put(b, 0, 2);
    put(b, 0, 2);
    put(b, 0, 4);
    put(b, offset, 4);
    put(b, m.name);
    return b;
}

// The entries, the central directory and the end records.
Bytes entries_of(const Archive &a, std::vector<uint64_t> *offsets = nullptr) {
    Bytes b;
    for (const Member &m : a.members) {
        if (offsets != nullptr)
            offsets->push_back(b.size());
        put(b, local_entry(m));
    }
    return b;
}

Bytes zip_of(const Archive &a) {
    std::vector<uint64_t> offsets;
    Bytes b = entries_of(a, &offsets);
    const uint64_t cd = b.size();
    for (size_t k = 0; k < a.members.size(); k++)
        put(b, central_entry(a.members[k], offsets[k]));
    const uint64_t cd_size = b.size() - cd;
    if (a.signature_record) {
        put(b, "PK\x05\x05");
        put(b, 3, 2);
        put(b, "sig");
    }
    if (a.zip64_end) {
        const uint64_t at = b.size();
        put(b, "PK\x06\x06");
        put(b, 44 + 6, 8);
        put(b, 45, 2);
        put(b, 45, 2);
        put(b, 0, 4);
        put(b, 0, 4);
        put(b, a.members.size(), 8);
        put(b, a.members.size(), 8);
        put(b, cd_size, 8);
        put(b, cd, 8);
        put(b, "PK\x01\x02xx"); // extensible data, skipped by its length
        put(b, "PK\x06\x07");
        put(b, 0, 4);
        put(b, at, 8);
        put(b, 1, 4);
    }
    put(b, "PK\x05\x06");
    put(b, 0, 2);
    put(b, 0, 2);
    put(b, a.members.size(), 2);
    put(b, a.members.size(), 2);
    put(b, cd_size, 4);
    put(b, cd, 4);
    put(b, a.comment.size(), 2);
    put(b, a.comment);
    return b;
}

Bytes text_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes one(const std::string &name, const Bytes &data, const std::string &comment = "") {
    return zip_of({{{name, data, 0}}, comment});
}

// The file check over exactly bytes (nothing after them).
struct Walk {
    uint64_t size, offset_error, offset_ok;
    int32_t time;
};
Walk walk(const Bytes &bytes) {
    reset_zip_state();
    file_recovery_t fr = idle_record();
    fr.file_check = &file_check_zip;
    const uint64_t size = run_file_check(fr, std::string(bytes.begin(), bytes.end()));
    return {size, fr.offset_error, fr.offset_ok, fr.time};
}

} // namespace

RECOGNIZER_SIGNATURES(zip_signatures) {
    const Bytes plain = one("a.txt", text_of("hello"));
    Bytes spanned = text_of("PK00");
    put(spanned, plain);
    return {
        {.name = "zip", .bytes = plain, .format = &file_hint_zip, .size = int64_t(plain.size()), .signature = {0, 4}},
        {.name = "spanned", .bytes = spanned, .format = &file_hint_zip, .size = 0, .signature = {0, 8}},
    };
}

namespace {

TEST(Zip, FirstEntryNamesTheFormat) {
    const std::string ct = "[Content_Types].xml";
    const std::string odt = "application/vnd.oasis.opendocument.text";
    struct Row {
        const char *what;
        Bytes bytes;
        const char *extension;
    } rows[] = {
        {"plain archive with a comment", one("notes/a.txt", text_of("hello"), "a comment"), "zip"},
        {"OpenDocument text", one("mimetype", text_of(odt)), "odt"},
        {"OpenDocument spreadsheet", one("mimetype", text_of("application/vnd.oasis.opendocument.spreadsheet")), "ods"},
        {"OpenDocument presentation", one("mimetype", text_of("application/vnd.oasis.opendocument.presentation")),
         "odp"},
        {"OpenDocument drawing", one("mimetype", text_of("application/vnd.oasis.opendocument.graphics")), "odg"},
        {"EPUB", one("mimetype", text_of("application/epub+zip")), "epub"},
        {"OpenRaster", one("mimetype", text_of("image/openraster")), "ora"},
        {"StarOffice calc", one("mimetype", text_of("application/vnd.sun.xml.calc")), "sxc"},
        {"StarOffice draw, same length", one("mimetype", text_of("application/vnd.sun.xml.draw")), "sxd"},
        {"StarOffice impress", one("mimetype", text_of("application/vnd.sun.xml.impress")), "sxi"},
        {"media type with a newline after it", one("mimetype", text_of(odt + "\n")), "sxw"},
        {"unknown media type", one("mimetype", text_of("application/x-unknown")), "sxw"},
        {"Krita", one("mimetype", text_of("application/x-krita")), "kra"},
        {"Renoise song", one("Song.xml", text_of("<RenoiseSong/>")), "xrns"},
        {"Sweet Home 3D", one("Home", filler(300)), "sh3d"},
        {"workbook member first", one("xl/workbook.xml", text_of("<workbook/>")), "xlsx"},
        {"document member first", one("word/document.xml", text_of("<w:document/>")), "docx"},
        {"content types naming a document", one(ct, text_of("<Override PartName=\"/word/document.xml\"/>")), "docx"},
        {"content types naming a workbook", one(ct, text_of("<Override PartName=\"/xl/workbook.xml\"/>")), "xlsx"},
        {"content types naming slides", one(ct, text_of("<Override PartName=\"/ppt/slides/slide1.xml\"/>")), "pptx"},
        {"content types naming a drawing", one(ct, text_of("<Override PartName=\"/visio/document.xml\"/>")), "vsdx"},
        {"content types, workbook past 2000 bytes", one(ct, text_of(std::string(2000, ' ') + "/xl/workbook.xml")),
         "docx"},
        {"content types naming nothing", one(ct, text_of("<Types/>")), "docx"},
    };
    // zip stores a timestamp record after the member's name: the media type follows it.
    Member stamped("mimetype", text_of("application/epub+zip"), 0);
    stamped.extra = text_of(std::string("UT\x09\x00\x03\x54\x63\x5f\x5f\x54\x63\x5f\x5f", 13));
    Member stamped_odt("mimetype", text_of(odt), 0);
    stamped_odt.extra = stamped.extra;
    const Row stamped_rows[] = {
        {"EPUB with an extra field", zip_of({{stamped}}), "epub"},
        {"OpenDocument text with an extra field", zip_of({{stamped_odt}}), "odt"},
    };
    std::vector<Case> cases;
    for (const Row &r : stamped_rows)
        cases.push_back({.name = r.what, .bytes = r.bytes, .format = &file_hint_zip, .extension = r.extension,
                         .size = int64_t(r.bytes.size()), .min_filesize = 21});
    for (const Row &r : rows)
        cases.push_back({.name = r.what, .bytes = r.bytes, .format = &file_hint_zip, .extension = r.extension,
                         .size = int64_t(r.bytes.size()), .min_filesize = 21});
    run_cases(cases);

    // Renamed from the member names: plain archives and office documents, not the others.
    file_recovery_t fresh{};
    const RecognizerIndex index{&file_hint_zip};
    const auto rename_of = [&](const Bytes &b) {
        fresh = file_recovery_t{};
        EXPECT_EQ(index.header(std::string(b.begin(), b.end()), 0, fresh), &file_hint_zip);
        return fresh.file_rename;
    };
    EXPECT_EQ(rename_of(one("a.txt", text_of("x"))), &file_rename_zip);
    EXPECT_EQ(rename_of(one(ct, text_of("x"))), &file_rename_zip);
    EXPECT_EQ(rename_of(one("mimetype", text_of(odt))), nullptr);
    EXPECT_EQ(rename_of(one("word/document.xml", text_of("x"))), nullptr);
    // The search looks for the archive's end record in the blocks it takes.
    EXPECT_NE(fresh.data_check, nullptr);
    EXPECT_EQ(fresh.file_check, &file_check_zip);
}

TEST(Zip, RecordWalk) {
    const Member stored{"a.txt", filler(900, 1), 0};
    const Member deflated{"b.txt", filler(4000, 2)};
    const auto streamed = [](Member m, Descriptor d, uint16_t compression = 8) {
        m.descriptor = d;
        m.sizes_in_header = false;
        m.compression = compression;
        return m;
    };
    Member with_sizes = deflated;
    with_sizes.descriptor = SIGNED; // sizes both before and after the data
    Member stored_with_sizes = stored;
    stored_with_sizes.descriptor = SIGNED;
    Member zip64 = deflated;
    zip64.zip64 = true;
    Member empty = streamed({"empty", {}}, SIGNED, 0);
    // A descriptor signature inside the data whose size does not fit is passed over.
    Member false_descriptor = streamed(deflated, SIGNED);
    const Bytes fake = text_of("PK\x07\x08" "crc!" "\x10\x00\x00\x00");
    std::copy(fake.begin(), fake.end(), false_descriptor.data.begin() + 1000);

    struct Row {
        const char *what;
        Archive archive;
    } rows[] = {
        {"stored and deflated members", {{stored, deflated}, "comment"}},
        {"descriptor with signature", {{streamed(deflated, SIGNED), stored}}},
        {"descriptor without signature", {{streamed(deflated, UNSIGNED), streamed(stored, UNSIGNED, 0)}}},
        {"zip64 descriptor with signature", {{streamed(deflated, SIGNED64), stored}}},
        {"zip64 descriptor without signature", {{streamed(deflated, UNSIGNED64), stored}}},
        {"stored members with descriptors", {{streamed(stored, SIGNED, 0), streamed(deflated, SIGNED, 0)}}},
        {"sizes before and after the data", {{with_sizes, stored_with_sizes}}},
        {"empty member with a descriptor", {{empty, stored}}},
        {"descriptor signature inside the data", {{false_descriptor}}},
        {"zip64 sizes, end record and locator", {{zip64, stored}, "", true}},
        {"digital signature record", {{stored}, "", false, true}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Bytes bytes = zip_of(r.archive);
        const Walk w = walk(bytes);
        EXPECT_EQ(w.size, bytes.size());
        EXPECT_EQ(w.offset_error, 0u);
        EXPECT_EQ(w.time, 1600000000);
        // Followed by unrelated data, as when carved: it still ends at the end record.
        Bytes more = bytes;
        put(more, filler(5000, 3));
        EXPECT_EQ(walk(more).size, bytes.size());
    }
}

TEST(Zip, NewestEntryTime) {
    Member a{"a", text_of("a"), 0}, b{"b", text_of("b"), 0}, c{"c", text_of("c"), 0};
    b.time = 0x6355; // two seconds later
    c.date = 0x5021; // 1 January 2020
    EXPECT_EQ(walk(zip_of({{a, b, c}})).time, 1600000002);
    // 1 January 1980 with no time means no time at all; the day after is a time.
    a.time = 0;
    a.date = 33;
    EXPECT_EQ(walk(zip_of({{a}})).time, 0);
    a.date = 34;
    EXPECT_EQ(walk(zip_of({{a}})).time, 315619200);
}

TEST(Zip, FailuresRejectAndMarkWhereTheWalkStopped) {
    const Member stored{"a.txt", filler(900, 1), 0};
    const Bytes entry = local_entry(stored);
    const Bytes whole = zip_of({{stored}});
    Member streamed = stored;
    streamed.descriptor = SIGNED;
    streamed.sizes_in_header = false;
    streamed.compression = 8;
    const Bytes streamed_entry = local_entry(streamed);
    const size_t streamed_data = 30 + stored.name.size(); // where its data starts

    Bytes unknown = entry;
    put(unknown, "PK\x09\x09");
    Bytes spanned = text_of("PK00");
    put(spanned, whole);
    // A descriptor whose size fits no data before it: the search passes it and meets the
    // end of the file.
    Bytes wrong_size = streamed_entry;
    wrong_size[wrong_size.size() - 8] ^= 1; // the descriptor's compressed size
    put(wrong_size, zip_of({{stored}}));
    // A descriptor after a member that announces none.
    Bytes unannounced = entry;
    put(unannounced, text_of("PK\x07\x08" "crc!"));
    put(unannounced, 900, 4);
    put(unannounced, 900, 4);
    put(unannounced, Bytes(whole.begin() + entry.size(), whole.end()));
    Bytes no_descriptor = streamed_entry;
    no_descriptor.resize(no_descriptor.size() - 16);
    put(no_descriptor, text_of("PK\x01\x02"));
    put(no_descriptor, filler(300));
    Bytes no_tag = entry;
    no_tag[18] = no_tag[19] = no_tag[20] = no_tag[21] = 0xFF; // FFFFFFFF without a zip64 field
    put(no_tag, Bytes(whole.begin() + entry.size(), whole.end()));
    // A zip64 field that does not hold the compressed size leaves FFFFFFFF as it stands:
    // the bytes where that size would be belong to something else.
    Member wide{"a", filler(100, 1)};
    wide.zip64 = true;
    const Bytes wide_entry = local_entry(wide); // name at 30, extra field (20 bytes) at 31
    Bytes short_field = wide_entry;             // a tag-1 field of 8 bytes, then another field
    short_field[33] = 8;
    const Bytes other_field = {'U', 'T', 4, 0, 0x00, 0x10, 0x5E, 0x5F};
    std::copy(other_field.begin(), other_field.end(), short_field.begin() + 31 + 12);
    Bytes short_extra = wide_entry; // an extra field of 12 bytes: the data follows
    short_extra[28] = 12;
    const Bytes cut_extra(wide_entry.begin(), wide_entry.begin() + 31 + 15); // the file ends in it

    struct Row {
        const char *what;
        Bytes bytes;
        uint64_t offset_error, offset_ok;
    } rows[] = {
        {"cut in the data", Bytes(whole.begin(), whole.begin() + 500), entry.size(), 4},
        {"cut before the end record", Bytes(whole.begin(), whole.end() - 22), whole.size() - 22, entry.size() + 4},
        {"cut in the end record", Bytes(whole.begin(), whole.end() - 5), whole.size() - 22 + 4, entry.size() + 4},
        {"cut in a local header", Bytes(whole.begin(), whole.begin() + 20), 4, 0},
        {"unknown record", unknown, entry.size() + 4, 4},
        {"spanning marker", spanned, 4, 0},
        {"descriptor of another size", wrong_size, streamed_data, 0},
        {"descriptor nobody announced", unannounced, entry.size() + 16, 4},
        {"no descriptor after the data", no_descriptor, streamed_data, 0},
        {"FFFFFFFF size without zip64 field", no_tag, 30 + stored.name.size() + 0xFFFFFFFFull, 4},
        {"zip64 field too short for the compressed size", short_field, 31 + 20 + 0xFFFFFFFFull, 4},
        {"extra field too short for the zip64 sizes", short_extra, 31 + 12 + 0xFFFFFFFFull, 4},
        {"file ending in the zip64 field", cut_extra, 31 + 20 + 0xFFFFFFFFull, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Walk w = walk(r.bytes);
        EXPECT_EQ(w.size, 0u);
        EXPECT_EQ(w.offset_error, r.offset_error);
        EXPECT_EQ(w.offset_ok, r.offset_ok);
    }
}

TEST(Zip, DescriptorSearchLogsItsEnd) {
    Member streamed{"a.txt", filler(9000, 5), 8, SIGNED, false};
    Bytes bytes = local_entry(streamed);
    bytes.resize(bytes.size() - 16); // the descriptor is lost
    LogCapture log;
    EXPECT_EQ(walk(bytes).size, 0u);
    EXPECT_NE(log.text().find("zip: file_get_pos 1-size failed\n"), std::string::npos);
}

TEST(Zip, KritaTypeIsSkippedByItsLength) {
    // Krita writes the type's 19 bytes whatever size the header gives.
    Bytes kra = one("mimetype", text_of("application/x-krita"));
    kra[18] = 40;
    EXPECT_EQ(walk(kra).size, kra.size());
    const Bytes odt = one("mimetype", text_of("application/vnd.oasis.opendocument.text"));
    Bytes other = odt;
    other[18] = 40;
    EXPECT_EQ(walk(other).size, 0u);

    // A "mimetype" member with no content to read rejects the archive.
    LogCapture log;
    const Bytes cut(odt.begin(), odt.begin() + 38);
    EXPECT_EQ(walk(cut).size, 0u);
    EXPECT_NE(log.text().find("fseek failed\n"), std::string::npos);
}

TEST(Zip, HostileSizesEndCleanly) {
    // Sizes near 2^64 in a zip64 extra field and a zip64 end record, extra fields running
    // past the data, and data full of "PK": each walk ends, rejecting the file.
    Member zip64{"a", filler(100, 1)};
    zip64.zip64 = true;
    Bytes huge_data = local_entry(zip64);
    for (int i = 0; i < 8; i++)
        huge_data[30 + 1 + 4 + 8 + i] = 0xFF;
    Bytes huge_end = zip_of({{Member{"a", text_of("x"), 0}}, "", true});
    const Bytes marker = text_of("PK\x06\x06");
    const auto at = std::search(huge_end.begin(), huge_end.end(), marker.begin(), marker.end()) - huge_end.begin();
    for (int i = 0; i < 8; i++)
        huge_end[at + 4 + i] = 0xFF;
    Bytes long_extra = local_entry(Member{"a", {}, 0});
    long_extra[28] = long_extra[29] = 0xFF;
    // A zip64 size that, added to the position, wraps round to the member's name, which
    // holds an end record.
    Member back{std::string("PK\x05\x06", 4) + std::string(18, '\0'), filler(100, 2)};
    back.zip64 = true;
    Bytes backward = local_entry(back);
    const uint64_t data_start = 30 + back.name.size() + 20;
    for (int i = 0; i < 8; i++)
        backward[30 + back.name.size() + 12 + i] = static_cast<uint8_t>((0 - (data_start - 30)) >> (8 * i));
    const Walk w = walk(backward);
    EXPECT_EQ(w.size, 0u);
    EXPECT_EQ(w.offset_error, data_start);
    Bytes many_pk = local_entry(Member{"a", {}, 8, SIGNED, false});
    many_pk.resize(many_pk.size() - 16);
    for (int i = 0; i < 20000; i++)
        put(many_pk, i % 3 == 0 ? "PK\x07\x08" : i % 3 == 1 ? "PK\x03\x04" : "PK\x01\x02");
    for (const Bytes &b : {huge_data, huge_end, long_extra, backward, many_pk}) {
        EXPECT_EQ(walk(b).size, 0u);
        EXPECT_EQ(carve(&file_hint_zip, in_filler(b, 4096), 512).size, 0u);
    }
}

TEST(ZipDeathTest, SizeLeadingBackToItsOwnEntryEnds) {
    // The second member's zip64 size wraps round to that member's own header: a walk that
    // went back there would read it again for ever.  The walk runs in a child process that
    // a minute's alarm ends if it never does.
    Member loop{"b", filler(100, 3)};
    loop.zip64 = true;
    Bytes bytes = local_entry(Member{"a", text_of("first"), 0});
    const uint64_t start = bytes.size();
    put(bytes, local_entry(loop));
    const uint64_t data_start = start + 30 + 1 + 20;
    for (int i = 0; i < 8; i++)
        bytes[start + 30 + 1 + 12 + i] = static_cast<uint8_t>((0 - (data_start - start)) >> (8 * i));
    put(bytes, filler(2000, 4));
    EXPECT_EXIT(
        {
            alarm(60);
            const Walk w = walk(bytes);
            std::exit(w.size == 0 && w.offset_error == data_start && w.offset_ok == 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Zip, RenameWithoutAFileKeepsTheName) {
    // The carved data has no file at the recorded name, so nothing is renamed.
    file_recovery_t fr = idle_record();
    strcpy(fr.filename, "/nonexistent-folder/f0000001.zip");
    fr.extension = "zip";
    file_rename_zip(&fr);
    EXPECT_STREQ(fr.filename, "/nonexistent-folder/f0000001.zip");
    EXPECT_STREQ(fr.extension, "zip");
}

} // namespace
