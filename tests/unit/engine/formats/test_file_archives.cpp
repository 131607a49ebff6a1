// The archive, container and program recognisers: one header per registered signature,
// the header field tests, the sizes, ends and times they give, the PAR2 packet walk (hostile
// lengths included), the renames that read the found file, and the headers a file in
// progress hides.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "carve/file_list.h"
#include "formats/file_lzh.h"
#include "formats/file_nds.h"
#include "formats/file_par2.h"
#include "formats/file_plist.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes head(size_t size, std::initializer_list<uint8_t> at0, size_t at = 0) {
    Writer w(size);
    w.bytes(at, at0);
    return w.b;
}

// An LHA header of the given level with the method id m ("-lh5-").
Bytes lzh(const char *m, uint8_t level, const char *name = "notes.txt") {
    Writer w(128);
    const uint8_t n = static_cast<uint8_t>(strlen(name));
    w.u8(0, static_cast<uint8_t>(n + 22)).str(2, m).u8(19, 0x20).u8(20, level).u8(21, n).str(22, name);
    return w.b;
}

Bytes luks(uint16_t version, const char *cipher = "aes") {
    Writer w(1024);
    w.str(0, "LUKS").bytes(4, {0xBA, 0xBE}).be16(6, version).str(8, cipher);
    return w.b;
}

const uint8_t rar_end[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

// A RAR archive of size bytes (its end block last) whose main header has the given flags.
Bytes rar(uint8_t flags, size_t size = 300) {
    Writer w(size);
    w.str(0, "Rar!").bytes(4, {0x1A, 0x07, 0x00}).bytes(9, {0x73, flags}).raw(size - 7, rar_end, 7);
    return w.b;
}

// A PAR2 packet of the given length (bytes long when given, else length) and kind of type
// ("Main", "FileDesc"...).
Bytes par2_packet(uint64_t length, const char *kind = "Main", size_t bytes = 0) {
    Writer w(bytes != 0 ? bytes : static_cast<size_t>(length));
    w.str(0, "PAR2").bytes(4, {0, 'P', 'K', 'T'}).le32(8, static_cast<uint32_t>(length)).le32(12, length >> 32);
    if (w.b.size() >= 64) {
        w.str(48, "PAR 2.0").str(56, kind);
        w.b.resize(std::max<size_t>(w.b.size(), 64));
    }
    return w.b;
}

Bytes par2_file_desc(const char *name) {
    const size_t length = (120 + strlen(name) + 3) / 4 * 4;
    Writer w;
    w.b = par2_packet(length, "FileDesc");
    w.str(120, name);
    return w.b;
}

Bytes pyc(std::initializer_list<uint8_t> magic, uint32_t time, uint8_t code = 'c') {
    Writer w(64);
    w.bytes(0, magic).bytes(2, {0x0D, 0x0A}).le32(4, time).u8(8, code);
    return w.b;
}

// A Palm database header of type "appl", modified at the given Palm time (seconds from 1904).
Bytes prc(uint32_t modified, uint32_t seed = 0) {
    Writer w(128);
    w.str(0, "Memo").be32(36, 0x11111111).be32(40, modified).str(60, "appl").str(64, "memo").le32(68, seed);
    return w.b;
}

Bytes nds(const char *code = "AMCE") {
    Writer w(512);
    w.str(0, "MARIOKARTDS").str(12, code).bytes(192, {0x24, 0xFF, 0xAE, 0x51, 0x69, 0x9A});
    return w.b;
}

Bytes nes(uint8_t prg, uint8_t chr) {
    Writer w(16 + prg * 16384 + chr * 8192);
    w.str(0, "NES").bytes(3, {0x1A, prg, chr});
    return w.b;
}

const uint8_t mobi_end[58] = {'F',  'L',  'I',  'S',  0,    0,    0,    8,    0,    0x41, 0,    0,    0,    0,    0,
                              0,    0xFF, 0xFF, 0xFF, 0xFF, 0,    1,    0,    3,    0,    0,    0,    3,    0,    0,
                              0,    1,    0xFF, 0xFF, 0xFF, 0xFF, 'F',  'C',  'I',  'S',  0,    0,    0,    0x14, 0,
                              0,    0,    0x10, 0,    0,    0,    1,    0,    0,    0,    0,    0,    0};

// An e-book of size bytes whose FLIS/FCIS records end 26 bytes before its end.
Bytes mobi(size_t size = 2000) {
    Writer w(size);
    w.str(0, "War and Peace").str(60, "BOOKMOBI").raw(size - 26 - 58, mobi_end, 58);
    return w.b;
}

// A PKCS#12 head whose outer SEQUENCE holds length bytes.
Bytes pfx(uint16_t length) {
    Writer w(length + 4u);
    w.bytes(0, {0x30, 0x82}).be16(2, length).bytes(4, {0x02, 0x01, 0x03, 0x30, 0x82, 0x01, 0x00});
    w.bytes(11, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
    return w.b;
}

Bytes plist() {
    Writer w(64);
    w.str(0, "bplist00").bytes(8, {0xD1, 0x01, 0x02});
    return w.b;
}

const uint8_t pyc_magics[14][2] = {{0x99, 0x4E}, {0x87, 0xC6}, {0x2A, 0xEB}, {0x2D, 0xED}, {0x3B, 0xF2},
                                   {0x6D, 0xF2}, {0xB3, 0xF2}, {0xD1, 0xF2}, {0x03, 0xF3}, {0x3B, 0x0C},
                                   {0x4F, 0x0C}, {0x6C, 0x0C}, {0x9E, 0x0C}, {0xEE, 0x0C}};
const char *lzh_methods[11] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
                               "-lh6-", "-lh7-", "-lhd-", "-lzs-", "-lz4-"};

RECOGNIZER_SIGNATURES(archives_signatures) {
    std::vector<Case> cases = {
        {.name = "lit", .bytes = head(64, {'I', 'T', 'O', 'L', 'I', 'T', 'L', 'S', 1, 0, 0, 0}),
         .format = &file_hint_lit, .signature = {0, 12}},
        {.name = "lzo", .bytes = head(64, {0x89, 'L', 'Z', 'O', 0, 0x0D, 0x0A, 0x1A, 0x0A}),
         .format = &file_hint_lzo, .signature = {0, 9}},
        {.name = "luks", .bytes = luks(1), .format = &file_hint_luks, .min_filesize = 512, .signature = {0, 6}},
        {.name = "rar", .bytes = rar(0x00), .format = &file_hint_rar, .size = 300, .min_filesize = 70,
         .signature = {0, 7}},
        {.name = "par2", .bytes = par2_packet(64), .format = &file_hint_par2, .signature = {0, 8}},
        {.name = "prc", .bytes = prc(0), .format = &file_hint_prc, .signature = {48, 16}},
        {.name = "nds", .bytes = nds(), .format = &file_hint_nds, .min_filesize = 384, .signature = {192, 6}},
        {.name = "nes", .bytes = nes(1, 0), .format = &file_hint_nes, .size = 16400, .signature = {0, 4}},
        {.name = "mobi", .bytes = mobi(), .format = &file_hint_mobi, .size = 2000, .signature = {60, 8}},
        {.name = "pfx", .bytes = pfx(1000), .format = &file_hint_pfx, .size = 1004, .signature = {11, 11}},
        {.name = "plist", .bytes = plist(), .format = &file_hint_plist, .signature = {0, 8}},
    };
    for (const char *m : lzh_methods)
        cases.push_back({.name = std::string("lzh ") + m, .bytes = lzh(m, 1), .format = &file_hint_lzh,
                         .signature = {2, 5}});
    for (const auto &m : pyc_magics)
        cases.push_back({.name = "pyc " + std::to_string(m[0]), .bytes = pyc({m[0], m[1]}, 1000000000),
                         .format = &file_hint_pyc, .signature = {0, 4}});
    return cases;
}

TEST(Archives, HeaderFieldsSizesAndEnds) {
    Bytes lzh0_bad = lzh("-lh5-", 0);
    lzh0_bad[0]++; // the header size must be the name length + 22
    Bytes lzh1_bad = lzh("-lh5-", 1);
    lzh1_bad[19] = 0x21;
    Bytes nes_cut = nes(2, 1);
    nes_cut.resize(40000);
    // Three packets, then data that is no packet: the set ends after them.
    const Bytes par2_set = cat(cat(par2_packet(64), par2_packet(128, "IFSC")),
                               par2_packet(92, "Creator"));
    run_cases({
        {.name = "lzh level 0", .bytes = lzh("-lh5-", 0), .format = &file_hint_lzh, .size = CARVED},
        {.name = "lzh level 0 with a wrong header size", .bytes = lzh0_bad, .format = &file_hint_lzh, .accepted = false},
        {.name = "lzh level 1 without 0x20 at 19", .bytes = lzh1_bad, .format = &file_hint_lzh, .accepted = false},
        {.name = "lzh level 2", .bytes = lzh("-lh5-", 2), .format = &file_hint_lzh},
        {.name = "lzh level 3", .bytes = lzh("-lh5-", 3), .format = &file_hint_lzh, .accepted = false},
        {.name = "luks version 2", .bytes = luks(2, "Serpent"), .format = &file_hint_luks},
        {.name = "luks version 3", .bytes = luks(3), .format = &file_hint_luks, .accepted = false},
        {.name = "luks cipher not a letter", .bytes = luks(1, "3des"), .format = &file_hint_luks, .accepted = false},
        {.name = "rar ends at its last end block", .bytes = cat(rar(0x00, 1000), rar(0x00, 600)),
         .format = &file_hint_rar, .size = 1600},
        {.name = "rar without end block", .bytes = head(300, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}),
         .format = &file_hint_rar, .accepted = true, .size = 0},
        {.name = "rar with encrypted headers runs on", .bytes = rar(0x80), .format = &file_hint_rar, .size = CARVED},
        {.name = "par2 set of three packets", .bytes = par2_set, .format = &file_hint_par2, .size = 284,
         .min_filesize = 128},
        {.name = "par2 length 18", .bytes = par2_packet(18, "", 64), .format = &file_hint_par2, .accepted = false},
        {.name = "par2 length 12", .bytes = par2_packet(12, "", 64), .format = &file_hint_par2, .accepted = false},
        {.name = "pyc without code object", .bytes = pyc({0xEE, 0x0C}, 0, 'a'), .format = &file_hint_pyc,
         .accepted = false},
        {.name = "prc with a unique id seed", .bytes = prc(0, 7), .format = &file_hint_prc, .accepted = false},
        {.name = "nds of another maker", .bytes = nds("NTRJ"), .format = &file_hint_nds, .accepted = false},
        {.name = "nes of 2 program and 1 character banks", .bytes = nes(2, 1), .format = &file_hint_nes,
         .size = 40976, .min_filesize = 16},
        {.name = "nes cut short", .bytes = nes_cut, .format = &file_hint_nes, .size = 0, .after = 0},
        {.name = "mobi without its records", .bytes = head(2000, {'B', 'O', 'O', 'K', 'M', 'O', 'B', 'I'}, 60),
         .format = &file_hint_mobi, .size = 0},
        {.name = "pfx whose length is too short", .bytes = pfx(17), .format = &file_hint_pfx, .accepted = false},
        {.name = "pfx without version 3", .bytes = [] { Bytes b = pfx(1000); b[6] = 2; return b; }(),
         .format = &file_hint_pfx, .accepted = false},
    });
}

TEST(Archives, Times) {
    // 2021-01-01 00:00:00 UTC, in Palm's count from 1904 and in the pyc's count from 1970.
    const int32_t unix_time = 1609459200;
    EXPECT_EQ(carve_case({.format = &file_hint_prc}, prc(unix_time + 2082844800u)).time, unix_time);
    // A Palm time before 1970: unknown.
    EXPECT_EQ(carve_case({.format = &file_hint_prc}, prc(1000)).time, 0);
    EXPECT_EQ(carve_case({.format = &file_hint_pyc}, pyc({0x03, 0xF3}, unix_time)).time, unix_time);
}

TEST(Archives, Par2HostileLengthsEndTheWalk) {
    // A length that wraps the 64-bit offset back to the set's start must not loop the walk:
    // the set ends where the packets before it end.
    const Bytes wraps = cat(cat(par2_packet(64), par2_packet(128)), par2_packet(0 - uint64_t{192}, "", 64));
    const Result r = carve_case({.format = &file_hint_par2}, wraps);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.size, 192u);
    // A first packet claiming more than any disk holds is refused at once.
    EXPECT_FALSE(carve_case({.format = &file_hint_par2}, par2_packet(0 - uint64_t{64}, "", 64)).accepted);
    // A packet whose header straddles blocks is read once the window holds it whole.
    const Bytes straddles = cat(cat(par2_packet(504), par2_packet(16)), par2_packet(64));
    EXPECT_EQ(carve_case({.format = &file_hint_par2}, straddles).size, 584u);
}

// The renames read the found file by its recorded name: a file made under that name here.
class RecordedFile {
public:
    RecordedFile(const Bytes &bytes, const char *extension) {
        char dir[] = "/tmp/archives_rename_XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/f0000001." + extension;
        FILE *f = fopen(path_.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        record_ = idle_record();
        snprintf(record_.filename, sizeof(record_.filename), "%s", path_.c_str());
        record_.extension = extension;
    }
    ~RecordedFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // The base name the record has after the rename.
    std::string renamed(file_rename_fn_t rename) {
        rename(&record_);
        const std::string name = record_.filename;
        EXPECT_EQ(name.rfind(dir_ + "/", 0), 0u) << name;
        return name.substr(dir_.size() + 1);
    }

private:
    std::string dir_, path_;
    file_recovery_t record_;
};

TEST(Archives, RenamesTakeTheNameFromTheFoundFile) {
    struct {
        const char *name;
        Bytes bytes;
        const char *extension;
        file_rename_fn_t rename;
        std::string expected;
    } cases[] = {
        {"par2: the first file described", cat(cat(par2_packet(64), par2_file_desc("holiday.jpg")),
                                               par2_file_desc("second.jpg")),
         "par2", file_rename_par2, "f0000001_holiday.jpg.par2"},
        {"par2: no file description", cat(par2_packet(64), par2_packet(128)), "par2", file_rename_par2,
         "f0000001.par2"},
        {"par2: a bad packet before the description", cat(par2_packet(66, "", 128), par2_file_desc("x.jpg")),
         "par2", file_rename_par2, "f0000001.par2"},
        {"lzh level 0: the member's base name", lzh("-lh5-", 0, "notes.txt"), "lzh", file_rename_level0,
         "f0000001_notes.lzh"},
        {"lzh level 0: cut at the name length", [] { Bytes b = lzh("-lh0-", 0, "abcdefgh"); b[21] = 4; return b; }(),
         "lzh", file_rename_level0, "f0000001_abcd.lzh"},
        {"nds: the game title", nds(), "nds", file_rename_nds, "f0000001_MARIOKARTDS.nds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordedFile file(c.bytes, c.extension);
        EXPECT_EQ(file.renamed(c.rename), c.expected);
    }
}

// The headers a file in progress hides: a header check asks the file in progress whether it
// is already complete; while it is not, the header starts no file.
data_check_t no_data_check(const unsigned char *, const unsigned int, file_recovery_t *) { return DC_CONTINUE; }
void incomplete(file_recovery_t *fr) { fr->file_size = 0; }
void complete(file_recovery_t *) {}

TEST(Archives, HeadersInsideAFileInProgress) {
    struct {
        const char *name;
        const file_hint_t *format, *in_progress;
        Bytes bytes;
        bool hidden_while_incomplete;
    } cases[] = {
        {"plist in sqlite", &file_hint_plist, &file_hint_sqlite, plist(), true},
        {"plist in qbb", &file_hint_plist, &file_hint_qbb, plist(), true},
        {"plist in par2", &file_hint_plist, &file_hint_par2, plist(), false},
        {"par2 in par2", &file_hint_par2, &file_hint_par2, par2_packet(64), true},
        {"par2 in plist", &file_hint_par2, &file_hint_plist, par2_packet(64), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RecognizerIndex index({c.format, c.in_progress});
        for (const bool done : {false, true}) {
            file_recovery_t current = index.in_progress(c.in_progress);
            current.blocksize = 512;
            current.file_size = 4096;
            current.data_check = no_data_check;
            current.file_check = done ? complete : incomplete;
            current.handle = tmpfile();
            file_recovery_t fresh = idle_record();
            fresh.location.start = 8192;
            const std::string bytes(c.bytes.begin(), c.bytes.end());
            const file_hint_t *taken = index.header(bytes, 0, fresh, &current);
            fclose(current.handle);
            EXPECT_EQ(taken == c.format, done || !c.hidden_while_incomplete) << (done ? "complete" : "incomplete");
            offset_skipped_header = 0;
        }
    }
}

} // namespace
