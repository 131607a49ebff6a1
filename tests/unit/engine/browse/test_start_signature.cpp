// What a deleted file's name says its bytes must show, with the carving list's formats
// installed: real files made here by cjpeg, Ghostscript, tiffcp, zip and tar, small real
// headers where no tool here writes the format, and random bytes as another file's. And
// the reader of text of one kind, whatever pieces its bytes come in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browse/start_signature.h"
#include "carve/file_kind.h"
#include "carvekit.h"

namespace {

typedef std::vector<uint8_t> Bytes;

start_mark mark(const char *name, const Bytes &head) {
    return start_signature_of(name, head.data(), head.size());
}

Bytes first(const Bytes &b, const size_t n) { return Bytes(b.begin(), b.begin() + (long)std::min(n, b.size())); }

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Files that real tools make, in a folder of their own.
class Samples {
public:
    Samples() {
        char tmpl[] = "/tmp/vtmv-starts-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            dir_ = tmpl;
    }
    ~Samples() {
        if (!dir_.empty())
            (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Runs script in the folder; the bytes of the file it made (empty when it failed).
    Bytes make(const std::string &file, const std::string &script) const {
        if (dir_.empty() || std::system(("cd '" + dir_ + "' && (" + script + ") >/dev/null 2>&1").c_str()) != 0)
            return Bytes();
        std::ifstream in(dir_ + "/" + file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string dir_;
};

const char *const PPM = "printf 'P6\\n16 16\\n255\\n' > p.ppm && head -c 768 /dev/urandom >> p.ppm";

struct samples {
    Bytes jpeg, tiff_le, tiff_be, ott, tar;
};

const samples &real_samples() {
    static const samples s = [] {
        Samples tools;
        samples out;
        out.jpeg = tools.make("p.jpg", std::string(PPM) + " && cjpeg -quality 80 p.ppm > p.jpg");
        out.tiff_le = tools.make("p.tif", "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffgray -r72 -g32x32 "
                                          "-sOutputFile=p.tif -c showpage");
        out.tiff_be = tools.make("b.tif", "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffgray -r72 -g32x32 "
                                          "-sOutputFile=p.tif -c showpage && tiffcp -B p.tif b.tif");
        out.ott = tools.make("t.ott", "printf 'application/vnd.oasis.opendocument.text-template' > mimetype && "
                                      "echo '<office:document-content/>' > content.xml && "
                                      "zip -q -X -0 t.ott mimetype && zip -q -X t.ott content.xml");
        out.tar = tools.make("t.tar", "echo notes > notes.txt && tar cf t.tar notes.txt");
        return out;
    }();
    return s;
}

// The header of a compound file (OLE2) of version 3 with one FAT sector and the directory
// at sector 1, as every such file begins.
Bytes ole2_header() {
    Bytes b(512, 0);
    const uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(magic, magic + 8, b.begin());
    auto le16 = [&](size_t at, unsigned v) { b[at] = (uint8_t)v, b[at + 1] = (uint8_t)(v >> 8); };
    auto le32 = [&](size_t at, uint32_t v) { le16(at, v & 0xFFFF), le16(at + 2, v >> 16); };
    le16(24, 0x3E);        // minor version
    le16(26, 3);           // major version
    le16(28, 0xFFFE);      // byte order
    le16(30, 9);           // 512-byte sectors
    le16(32, 6);           // 64-byte mini sectors
    le32(44, 1);           // FAT sectors
    le32(48, 1);           // first directory sector
    le32(56, 4096);        // mini stream cutoff
    le32(60, 0xFFFFFFFE);  // no mini FAT
    le32(68, 0xFFFFFFFE);  // no DIFAT sector
    le32(76, 0);           // the FAT at sector 0
    for (size_t at = 80; at < 512; at += 4)
        le32(at, 0xFFFFFFFF);
    return b;
}

// A PNG's signature and the head of its IHDR chunk.
Bytes png_start() {
    return bytes_of(std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x02", 26));
}

// Random bytes as another file's (cut to n).
Bytes other(const size_t n, const uint32_t seed = 7) { return carvekit_random(n, seed); }

class StartSignature : public ::testing::Test {
protected:
    void SetUp() override { file_kind_install(); }
};

TEST_F(StartSignature, TheNamesFormatDecidesFromTheFirstCluster) {
    const samples &s = real_samples();
    ASSERT_FALSE(s.jpeg.empty()) << "cjpeg";
    ASSERT_FALSE(s.tiff_le.empty()) << "gs";
    ASSERT_FALSE(s.tiff_be.empty()) << "tiffcp";
    ASSERT_FALSE(s.ott.empty()) << "zip";
    ASSERT_FALSE(s.tar.empty()) << "tar";
    Bytes refused_png = png_start();
    refused_png[12] = '1'; // a chunk type of letters only, else its check refuses
    const struct {
        const char *name;
        Bytes head;
        file_evidence evidence;
        start_mark want;
    } cases[] = {
        // A camera's thumbnail is a JPEG; the camera raws begin as TIFF (both byte orders).
        {"DCIM/100CANON/MVI_0042.THM", first(s.jpeg, 512), EVIDENCE_WHOLE, START_PRESENT},
        {"IMG_0001.JPG", first(s.jpeg, 512), EVIDENCE_WHOLE, START_PRESENT},
        {"scan.jfif", first(s.jpeg, 512), EVIDENCE_WHOLE, START_PRESENT},
        {"IMG_0002.CR2", first(s.tiff_le, 512), EVIDENCE_START, START_PRESENT},
        {"DSC_0003.NEF", first(s.tiff_be, 4096), EVIDENCE_START, START_PRESENT},
        {"raw.dng", first(s.tiff_le, 4096), EVIDENCE_START, START_PRESENT},
        {"page.tiff", first(s.tiff_be, 512), EVIDENCE_START, START_PRESENT},
        {"letter.ott", first(s.ott, 512), EVIDENCE_WHOLE, START_PRESENT},
        {"Report.DOCX", first(s.ott, 512), EVIDENCE_WHOLE, START_PRESENT},
        {"backup.tar", first(s.tar, 512), EVIDENCE_START, START_PRESENT},
        {"drawing.sdv", ole2_header(), EVIDENCE_START, START_PRESENT},
        {"Budget.xls", ole2_header(), EVIDENCE_START, START_PRESENT},
        {"a.png", png_start(), EVIDENCE_WHOLE, START_PRESENT},
        // Another file's bytes where the name's format always begins otherwise.
        {"photo.jpg", png_start(), EVIDENCE_WHOLE, START_ABSENT},
        {"IMG_0002.CR2", first(s.jpeg, 512), EVIDENCE_START, START_ABSENT},
        {"letter.ott", other(512), EVIDENCE_WHOLE, START_ABSENT},
        {"drawing.sdv", first(s.tiff_le, 512), EVIDENCE_START, START_ABSENT},
        {"backup.tar", other(512), EVIDENCE_START, START_ABSENT},
        // The signature, but its check refuses: perhaps one of its own, so it does not tell.
        {"a.png", refused_png, EVIDENCE_WHOLE, START_NO_SIGNATURE},
        // A signature past the bytes given (tar's lies at 257).
        {"backup.tar", other(200), EVIDENCE_START, START_NO_SIGNATURE},
        // Too few bytes.
        {"IMG_0001.JPG", first(s.jpeg, START_SIGNATURE_MIN - 1), EVIDENCE_WHOLE, START_NO_SIGNATURE},
        // Text has no fixed start.
        {"notes.txt", first(s.jpeg, 512), EVIDENCE_TEXT, START_NO_SIGNATURE},
        {"page.HTML", other(512), EVIDENCE_TEXT, START_NO_SIGNATURE},
        // Formats whose files may begin otherwise, extensions that other programs use too,
        // and a text kind that a binary format uses as well.
        {"song.mp3", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {"clip.mpg", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {"archive.rar", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {"data.dat", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {"id_rsa.pub", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {"logo.ai", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {"part.stl", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        // No format: an unknown extension, none, a dot file, an AppleDouble companion.
        {"thing.qqq", first(s.jpeg, 512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {"README", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {".jpg", other(512), EVIDENCE_NONE, START_NO_SIGNATURE},
        {"._IMG_0001.JPG", bytes_of(std::string("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24)),
         EVIDENCE_NONE, START_NO_SIGNATURE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(evidence_of(c.name), c.evidence) << c.name;
        EXPECT_EQ(mark(c.name, c.head), c.want) << c.name << " / " << c.head.size() << " bytes";
        EXPECT_EQ(start_signature_known(c.name), c.evidence >= EVIDENCE_START) << c.name;
    }
}

TEST_F(StartSignature, WithoutASourceNoNameGivesAFormat) {
    set_start_source(start_source());
    const Bytes jpeg = first(real_samples().jpeg, 512);
    EXPECT_EQ(evidence_of("a.jpg"), EVIDENCE_NONE);
    EXPECT_EQ(evidence_of("a.txt"), EVIDENCE_NONE);
    EXPECT_FALSE(start_signature_known("a.jpg"));
    EXPECT_EQ(mark("a.jpg", jpeg), START_NO_SIGNATURE);
    EXPECT_EQ(mark("a.jpg", png_start()), START_NO_SIGNATURE);
    file_kind_install();
    EXPECT_EQ(mark("a.jpg", png_start()), START_ABSENT);
    EXPECT_EQ(start_signature_of("a.jpg", nullptr, 512), START_NO_SIGNATURE);
    EXPECT_EQ(evidence_of(nullptr), EVIDENCE_NONE);
}

TEST_F(StartSignature, WhatASearchFindsAtAPlaceBeginsAsItsNameSays) {
    // The samples where a search over random bytes finds them, by the same recognisers: each
    // found file's first cluster, named with the extension the search gave it, shows its start.
    const samples &s = real_samples();
    const std::vector<Bytes> placed = {s.jpeg, s.tiff_le, s.ott, s.tar};
    std::vector<carvekit_piece> pieces;
    for (size_t i = 0; i < placed.size(); i++) {
        ASSERT_FALSE(placed[i].empty());
        pieces.push_back({0x10000 * (i + 1), placed[i]});
    }
    const carvekit_result r = carvekit_search(
        carvekit_image(1 << 20, pieces),
        {carvekit_format("jpg"), carvekit_format("tif"), carvekit_format("zip"), carvekit_format("tar")});
    ASSERT_EQ(r.files.size(), placed.size());
    for (size_t i = 0; i < r.files.size(); i++) {
        const carvekit_found &f = r.files[i];
        EXPECT_EQ(f.offset, pieces[i].offset);
        const std::string name = "found." + f.extension;
        EXPECT_GE(evidence_of(name.c_str()), EVIDENCE_START) << name;
        EXPECT_EQ(mark(name.c_str(), first(f.bytes, 512)), START_PRESENT) << name;
    }
}

// ---------------------------------------------------------------------------------------
// Text of one kind
// ---------------------------------------------------------------------------------------
// Whether bytes read as text when fed in pieces of n bytes (0: at once).
bool reads(const std::string &bytes, const size_t n) {
    text_reader r;
    const unsigned char *p = (const unsigned char *)bytes.data();
    if (n == 0)
        return r.feed(p, bytes.size());
    for (size_t at = 0; at < bytes.size(); at += n)
        r.feed(p + at, std::min(n, bytes.size() - at));
    return r.reads();
}

TEST(TextReader, ReadsTextOfOneKindWhateverThePieces) {
    const struct {
        const char *what;
        std::string bytes;
        bool text;
    } cases[] = {
        {"ASCII with its white space", "Dear diary,\r\n\tto\vday\fwe\x1B[0m\n", true},
        {"UTF-8", "caf\xC3\xA9, \xE4\xB8\xAD\xE6\x96\x87, \xF0\x9F\x98\x80", true},
        {"UTF-8 with its mark", "\xEF\xBB\xBFtext", true},
        {"one byte of Latin-1", "caf\xE9", true},
        {"a NUL byte", std::string("text\0text", 9), false},
        {"a control byte", "text\x01text", false},
        {"DEL", "text\x7Ftext", false},
        {"a control byte first", "\x02text", false},
        {"UTF-16LE with its mark", std::string("\xFF\xFEh\0i\0\n\0\xE9\0\x2D\x4E", 12), true},
        {"UTF-16BE with its mark", std::string("\xFE\xFF\0h\0i\0\r\0\n\x4E\x2D", 12), true},
        {"UTF-16LE with a control unit", std::string("\xFF\xFEh\0\x01\0i\0", 8), false},
        {"UTF-16LE with a NUL unit", std::string("\xFF\xFEh\0\0\0i\0", 8), false},
        {"UTF-16 without its mark", std::string("h\0i\0", 4), false},
        {"a mark's first byte alone", "\xFF", true},
        {"a mark's first byte, then text", "\xFFtext", true},
    };
    for (const auto &c : cases)
        for (const size_t n : {0, 1, 2, 3, 5})
            EXPECT_EQ(reads(c.bytes, n), c.text) << c.what << ", in pieces of " << n;
}

TEST(TextReader, OnceNotTextAlwaysNot) {
    text_reader r;
    EXPECT_TRUE(r.feed((const unsigned char *)"ok", 2));
    EXPECT_FALSE(r.feed((const unsigned char *)"\x00", 1));
    EXPECT_FALSE(r.feed((const unsigned char *)"fine", 4));
    EXPECT_FALSE(r.reads());
}

} // namespace
