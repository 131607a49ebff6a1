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

#include "evidence/start_signature.h"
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
        // A stream that may begin otherwise but whose whole-file check reads it.
        {"song.mp3", other(512), EVIDENCE_WHOLE, START_ABSENT},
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

// Names that users meet for a recogniser's files, a short name's extension cut from a
// longer one, a start that a format whose files may begin otherwise shows when it is there,
// and the kind that a nameless file's first cluster shows: real files made or kept here.
TEST_F(StartSignature, KindsThatNamesDoNotSpellOut) {
    Samples tools;
    const Bytes elf = tools.make("e", "cp /usr/bin/true e");
    const Bytes otf = tools.make("f.otf", "cp \"$(find /usr/share/fonts -name '*.otf' | sort | head -1)\" f.otf");
    const Bytes ttf = tools.make("f.ttf", "cp \"$(find /usr/share/fonts -name '*.ttf' | sort | head -1)\" f.ttf");
    const Bytes webp = tools.make("p.webp", "convert -size 320x240 plasma:fractal p.webp");
    const Bytes flac = tools.make("t.flac", "sox -n -r 8000 -c 1 -b 16 t.wav synth 1 sine 440 && flac -s t.wav -o t.flac");
    // PostScript as Ghostscript writes it ("%!PS", no "-Adobe-" comments), and as DSC asks.
    const Bytes ps = tools.make("p.ps", "gs -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -sOutputFile=p.ps "
                                        "-c '/Helvetica findfont 12 scalefont setfont 72 700 moveto (Pier) show showpage'");
    const Bytes eps = tools.make("p.eps", "gs -q -dNOPAUSE -dBATCH -sDEVICE=eps2write -sOutputFile=p.eps "
                                          "-c '/Helvetica findfont 12 scalefont setfont 72 700 moveto (Pier) show showpage'");
    const Bytes wav = tools.make("t.wav", "sox -n -r 8000 -c 1 -b 16 t.wav synth 1 sine 440");
    std::string program;
    while (program.size() < 4096)
        program += "/pier { 72 700 moveto (The north pier) show } bind def\n";
    const Bytes code(program.begin(), program.end());
    const samples &s = real_samples();
    for (const Bytes *b : {&elf, &otf, &ttf, &webp, &flac, &ps, &eps, &wav, &s.ott, &s.jpeg})
        ASSERT_GT(b->size(), 200u) << "true, fonts, convert, sox, flac and gs";
    const struct {
        const char *name;
        Bytes head;
        file_evidence evidence;
        start_mark want;
    } cases[] = {
        {"libz.so", first(elf, 4096), EVIDENCE_START, START_PRESENT},
        {"libz.so", other(4096), EVIDENCE_START, START_ABSENT},
        {"ext4.ko", first(elf, 4096), EVIDENCE_START, START_PRESENT},
        {"main.o", other(4096), EVIDENCE_START, START_ABSENT},
        {"NimbusMono.otf", first(otf, 4096), EVIDENCE_START, START_PRESENT},
        {"NimbusMono.otf", other(4096), EVIDENCE_START, START_ABSENT},
        {"DejaVu.ttf", first(ttf, 4096), EVIDENCE_START, START_PRESENT},
        {"fonts.ttc", other(4096), EVIDENCE_START, START_ABSENT},
        {"font.woff2", other(4096), EVIDENCE_START, START_ABSENT},
        {"_14_BL~1.WEB", first(webp, 4096), EVIDENCE_START, START_PRESENT},
        {"_14_BL~1.WEB", other(4096), EVIDENCE_START, START_ABSENT},
        {"REPORT~1.DOC", first(s.ott, 4096), EVIDENCE_START, START_PRESENT},
        {"REPORT~1.DOC", ole2_header(), EVIDENCE_START, START_PRESENT},
        {"REPORT~1.DOC", other(4096), EVIDENCE_START, START_ABSENT},
        {"IMG_0001.JPE", first(s.jpeg, 4096), EVIDENCE_WHOLE, START_PRESENT},
        // Files that may begin otherwise: their start counts where it is there.
        {"MOVIE.MPE", other(4096), EVIDENCE_NONE, START_NO_SIGNATURE},
        // One of them whose whole-file check reads it: judged by it.
        {"song.flac", first(flac, 4096), EVIDENCE_WHOLE, START_PRESENT},
        {"song.flac", other(4096), EVIDENCE_WHOLE, START_ABSENT},
        // Not for extensions that other programs use too.
        {"data.dat", first(s.jpeg, 4096), EVIDENCE_NONE, START_NO_SIGNATURE},
        // PostScript begins with a comment ("%!" for a document), whatever comments its
        // recogniser looks for, or else is program text: another file's bytes are neither.
        {"_DF_BASE.PS", first(ps, 4096), EVIDENCE_START, START_PRESENT},
        {"figure.eps", first(eps, 4096), EVIDENCE_START, START_PRESENT},
        {"gs_init.ps", first(code, 4096), EVIDENCE_START, START_NO_SIGNATURE},
        {"_DF_BASE.PS", first(wav, 4096), EVIDENCE_START, START_ABSENT},
        {"figure.eps", other(4096), EVIDENCE_START, START_ABSENT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(evidence_of(c.name), c.evidence) << c.name;
        EXPECT_EQ(mark(c.name, c.head), c.want) << c.name;
    }
    const struct {
        const char *what;
        Bytes head;
        start_mark want;
        file_evidence evidence;
    } shown[] = {
        {"a program", first(elf, 4096), START_PRESENT, EVIDENCE_START},
        {"a photo", first(s.jpeg, 4096), START_PRESENT, EVIDENCE_WHOLE},
        {"a font", first(otf, 4096), START_PRESENT, EVIDENCE_START},
        {"random bytes", other(4096), START_NO_SIGNATURE, EVIDENCE_NONE},
        {"a text", bytes_of(std::string(600, 'a')), START_NO_SIGNATURE, EVIDENCE_NONE},
        {"too few bytes", first(elf, START_SIGNATURE_MIN - 1), START_NO_SIGNATURE, EVIDENCE_NONE},
    };
    for (const auto &c : shown) {
        file_evidence evidence = EVIDENCE_TEXT;
        EXPECT_EQ(start_shown_of(c.head.data(), c.head.size(), START_SIZE_UNKNOWN, &evidence), c.want) << c.what;
        EXPECT_EQ(evidence, c.evidence) << c.what;
    }
    // A start whose header places the file past its size shows no kind of that size.
    file_evidence evidence = EVIDENCE_NONE;
    EXPECT_EQ(start_shown_of(s.tiff_le.data(), 4096, 600, &evidence), START_NO_SIGNATURE);
    for (const char *name : {"mkdir", "_11", ".bashrc", "DCIM/100CANON/", "a."})
        EXPECT_FALSE(name_tells_kind(name)) << name;
    for (const char *name : {"a.txt", "DCIM/IMG_0001.JPG", "lib.so.1"})
        EXPECT_TRUE(name_tells_kind(name)) << name;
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

// A start of the name's format whose header places the file's bytes past the file's size
// is a larger file's start, written over the deleted file's first clusters: real files
// made here, judged at their own size, at a size their bytes do not fit in, and within the
// slack that writers leave.
TEST_F(StartSignature, AStartThatPlacesBytesPastTheSizeIsALargerFilesStart) {
    Samples tools;
    // A camera's layout: IFD0 at 8 with its Exif IFD, the strips after them (exiftool
    // rewrites a file so), in both byte orders; a two-page TIFF so, whose IFD0 picture lies
    // after IFD1; the layout of libtiff, which writes IFD0 after the picture.
    const std::string grey = "convert -size 64x48 gradient: -define tiff:rows-per-strip=8 g.tif";
    const std::string camera = " -Make='NIKON CORPORATION' -DateTimeOriginal='2024:05:01 10:00:00'";
    const Bytes nef = tools.make("n.tif", grey + " && exiftool -q" + camera + " -o n.tif g.tif");
    const Bytes nef_be = tools.make("b.tif", grey + " && tiffcp -B g.tif m.tif && exiftool -q" + camera +
                                                 " -o b.tif m.tif");
    const Bytes pages = tools.make("p.tif", "convert -size 64x48 gradient: gradient:red-blue q.tif && "
                                            "exiftool -q -Make=Test -o p.tif q.tif");
    const Bytes libtiff = tools.make("l.tif", "convert -size 64x48 gradient:red-blue l0.tif && "
                                              "tiffcp -c none l0.tif l.tif");
    const Bytes wav = tools.make("w.wav", "sox -n -r 8000 -c 1 w.wav synth 0.5 sine 440");
    const Bytes bmp = tools.make("p.bmp", "convert -size 100x50 xc:red p.bmp");
    for (const Bytes *b : {&nef, &nef_be, &pages, &libtiff, &wav, &bmp})
        ASSERT_GT(b->size(), 4096u) << "convert, exiftool, tiffcp, sox";
    // Where the samples place their bytes (checked here, so that the cases below mean
    // what they say): the last strip of the camera layout ends the file; IFD0 of the two
    // pages points at a picture past IFD1; libtiff's IFD0 lies past the first 4096 bytes.
    uint64_t inside = 0, end = 0;
    tiff_head_extent(nef.data(), 4096, &inside, &end);
    EXPECT_EQ(end, nef.size());
    tiff_head_extent(nef_be.data(), 4096, &inside, &end);
    EXPECT_EQ(end, nef_be.size());
    tiff_head_extent(pages.data(), 4096, &inside, &end);
    const uint64_t first_page = inside, first_page_end = end; // IFD0's picture
    EXPECT_GT(first_page, 4096u);
    EXPECT_LE(first_page_end, pages.size());
    tiff_head_extent(libtiff.data(), 4096, &inside, &end);
    EXPECT_GT(inside, 4096u);
    EXPECT_EQ(end, 0u);
    const uint64_t unknown = START_SIZE_UNKNOWN;
    const struct {
        const char *name;
        const Bytes &file;
        int64_t size; // from the file's own size: 0 its size, below 0 shorter, above longer
        start_mark want;
    } cases[] = {
        // At its own size, or a deleted file longer than what its first cluster announces
        // (a later, shorter file's start: nothing tells), each is its own.
        {"DCIM/101NIKON/DSC_0178.NEF", nef, 0, START_PRESENT},
        {"DSC_0178.NEF", nef, 50000, START_PRESENT},
        {"DSC_0178.NEF", nef_be, 0, START_PRESENT},
        {"P1020331.DNG", pages, 0, START_PRESENT},
        {"scan.tif", libtiff, 0, START_PRESENT},
        {"take.wav", wav, 0, START_PRESENT},
        {"take.wav", wav, 4096, START_PRESENT},
        {"red.bmp", bmp, 0, START_PRESENT},
        // A few bytes short: within what writers leave.
        {"DSC_0178.NEF", nef, -(int64_t)START_SIZE_SLACK, START_PRESENT},
        {"take.wav", wav, -(int64_t)START_SIZE_SLACK, START_PRESENT},
        {"red.bmp", bmp, -8, START_PRESENT},
        // Shorter than the bytes its start places: a larger file's start.
        {"DSC_0178.NEF", nef, -(int64_t)START_SIZE_SLACK - 1, START_ABSENT},
        {"DSC_0178.NEF", nef_be, -2000, START_ABSENT},
        {"P1020331.DNG", pages, -(int64_t)(pages.size() - first_page) - 4000, START_ABSENT},
        {"scan.tif", libtiff, -(int64_t)libtiff.size() / 2, START_ABSENT},
        {"take.wav", wav, -(int64_t)START_SIZE_SLACK - 1, START_ABSENT},
        {"take.wav", wav, -8000, START_ABSENT},
        {"red.bmp", bmp, -100, START_ABSENT},
    };
    for (const auto &c : cases) {
        const Bytes head = first(c.file, 4096);
        const uint64_t size = (uint64_t)((int64_t)c.file.size() + c.size);
        EXPECT_EQ(start_signature_of(c.name, head.data(), head.size(), size), c.want)
            << c.name << " of " << size << " bytes, " << c.file.size() << " written";
        // A size not known refutes nothing.
        EXPECT_EQ(start_signature_of(c.name, head.data(), head.size(), unknown), START_PRESENT) << c.name;
    }
    // The two-page TIFF: IFD1's picture lies near the start, IFD0's past it; a size that
    // ends before IFD0's picture begins is another file's, one that holds it its own.
    const Bytes head = first(pages, 4096);
    EXPECT_EQ(start_signature_of("P1020331.DNG", head.data(), head.size(), first_page - 1), START_ABSENT);
    EXPECT_EQ(start_signature_of("P1020331.DNG", head.data(), head.size(), first_page_end), START_PRESENT);
}

// Bytes that are not a directory tell nothing: a SubIFD entry of a raw may point at the
// picture's data itself.
TEST(TiffHeadExtent, OnlyDirectoriesAndTheirStripsPlaceBytes) {
    Bytes b(512, 0);
    auto le16 = [&](size_t at, unsigned v) { b[at] = (uint8_t)v, b[at + 1] = (uint8_t)(v >> 8); };
    auto le32 = [&](size_t at, uint32_t v) { le16(at, v & 0xFFFF), le16(at + 2, v >> 16); };
    auto entry = [&](size_t at, unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        le16(at, tag), le16(at + 2, type), le32(at + 4, count), le32(at + 8, value);
    };
    b[0] = 'I', b[1] = 'I', b[2] = 42;
    le32(4, 8);
    le16(8, 3);
    entry(10, 273, 4, 1, 300);  // StripOffsets
    entry(22, 279, 4, 1, 100);  // StripByteCounts
    entry(34, 330, 4, 1, 200);  // SubIFD at 200
    le32(46, 0);                // no next IFD
    // At 200 a "directory" of two entries whose types no TIFF has, pointing far away.
    le16(200, 2);
    entry(202, 273, 0x4142, 1, 9000000);
    entry(214, 279, 0x4344, 1, 9000000);
    uint64_t inside = 0, end = 0;
    tiff_head_extent(b.data(), b.size(), &inside, &end);
    EXPECT_EQ(inside, 301u);
    EXPECT_EQ(end, 400u);
    // A real one there is walked.
    entry(202, 273, 4, 1, 9000000);
    entry(214, 279, 4, 1, 10);
    tiff_head_extent(b.data(), b.size(), &inside, &end);
    EXPECT_EQ(inside, 9000001u);
    EXPECT_EQ(end, 9000010u);
    // Not a TIFF header.
    b[0] = 'X';
    tiff_head_extent(b.data(), b.size(), &inside, &end);
    EXPECT_EQ(inside, 0u);
    EXPECT_EQ(end, 0u);
}

TEST(TextReader, ReadsTextOfOneKindWhateverThePieces) {
    const std::string LEAD = "The first line of a letter, ";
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
        {"UTF-16LE without its mark", std::string("h\0i\0", 4), true},
        {"UTF-16BE without its mark", std::string("\0h\0i\0\n", 6), true},
        {"UTF-32LE with its mark", std::string("\xFF\xFE\0\0h\0\0\0\x2D\x4E\0\0", 12), true},
        {"UTF-32BE without its mark", std::string("\0\0\0h\0\0\0i", 8), true},
        {"UTF-32LE past the last code point", std::string("\xFF\xFE\0\0h\0\0\0\0\0\x11\0", 12), false},
        {"UTF-16LE, a surrogate pair", std::string("\xFF\xFEh\0\x3D\xD8\x00\xDE", 8), true},
        {"UTF-16LE, a lone high surrogate", std::string("\xFF\xFEh\0\x3D\xD8i\0", 8), false},
        {"UTF-16LE, a lone low surrogate", std::string("\xFF\xFEh\0\x00\xDEi\0", 8), false},
        {"UTF-16LE, private use", std::string("\xFF\xFEh\0\x00\xE0", 6), false},
        // Greek, Cyrillic and Arabic in one window: three scripts beside Latin; Latin,
        // Greek and Cyrillic, or Han, kana and Latin: two.
        {"UTF-16LE in three scripts", std::string("\xFF\xFEh\0\xB1\x03\x30\x04\x28\x06", 10), false},
        {"UTF-16LE in Latin, Greek and Cyrillic", std::string("\xFF\xFEh\0\xB1\x03\x30\x04", 8), true},
        {"UTF-16LE in Han, kana and Latin", std::string("\xFF\xFEh\0\x2D\x4E\x42\x30\x01\x30", 10), true},
        {"BEL first", "\x07text", true},
        {"overstrike", "N\bNA\bAM\bME\bE _\bx", true},
        {"a backspace first", "\btext", false},
        {"two backspaces", "ab\b\bcd", false},
        {"NUL padding at the end", std::string("text\n\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 23), true},
        {"UTF-16LE with zero units at the end", std::string("\xFF\xFEh\0i\0\0\0\0\0", 10), true},
        {"zeros only", std::string(20, '\0'), false},
        {"a mark's first byte alone", "\xFF", true},
        {"a mark's first byte, then text", "\xFFtext", true},
        // The same past the first bytes, which tell the encoding: read as runs of characters.
        {"DEL past the start", LEAD + "text\x7Ftext", false},
        {"a NUL byte past the start", LEAD + std::string("text\0text", 9), false},
        {"a control byte past the start", LEAD + "text\x01text", false},
        {"overstrike past the start", LEAD + "N\bNA\bAM\bME\bE", true},
        {"two backspaces past the start", LEAD + "ab\b\bcd", false},
        {"NUL padding past the start", LEAD + std::string("end\n\0\0\0\0", 8), true},
        {"text after NUL padding past the start", LEAD + std::string("end\0\0more", 9), false},
    };
    for (const auto &c : cases)
        for (const size_t n : {0, 1, 2, 3, 5})
            EXPECT_EQ(reads(c.bytes, n), c.text) << c.what << ", in pieces of " << n;
}

// Texts in every encoding that tools here write, and the compressed bytes of a gzip stream
// and of a PNG picture read behind a UTF-16 mark in windows of a cluster's size: the
// texts read, the compressed windows do not.
TEST(TextReader, WholeTextsReadAndCompressedBytesDoNot) {
    Samples tools;
    const std::string lines = "for i in $(seq 1 200); do printf 'Ligne %d: déjà vu, Ünïcode — 中文テキスト\\n' $i; done > t.txt";
    struct made {
        const char *what, *file, *script;
    };
    const made texts[] = {
        {"UTF-16LE with its mark", "a", "iconv -f UTF-8 -t UTF-16 t.txt > a"},
        {"UTF-16BE without its mark", "b", "iconv -f UTF-8 -t UTF-16BE t.txt > b"},
        {"UTF-16LE without its mark", "c", "iconv -f UTF-8 -t UTF-16LE t.txt > c"},
        {"UTF-32 with its mark", "d", "iconv -f UTF-8 -t UTF-32 t.txt > d"},
        {"UTF-32BE without its mark", "e", "iconv -f UTF-8 -t UTF-32BE t.txt > e"},
        {"a man page with overstrike", "f", "GROFF_NO_SGR=1 MAN_KEEP_FORMATTING=1 MANWIDTH=80 man -P cat ls > f"},
        {"a text padded with zeros", "g", "cp t.txt g && head -c 3000 /dev/zero >> g"},
    };
    for (const made &m : texts) {
        const Bytes b = tools.make(m.file, std::string(lines) + " && " + m.script);
        ASSERT_GT(b.size(), 4096u) << m.what << ": iconv, man";
        EXPECT_TRUE(reads(std::string(b.begin(), b.end()), 4096)) << m.what;
        EXPECT_TRUE(reads(std::string(b.begin(), b.end()), 0)) << m.what;
    }
    const Bytes gz = tools.make("r.gz", "head -c 200000 /dev/urandom | base64 | gzip -c > r.gz");
    const Bytes png = tools.make("p.png", "convert -size 300x300 plasma:fractal p.png");
    for (const Bytes *b : {&gz, &png}) {
        ASSERT_GT(b->size(), 40000u) << "gzip, convert";
        unsigned int windows = 0, read = 0;
        for (const size_t window : {512u, 4096u})
            for (size_t at = 1024; at + window <= b->size(); at += window) {
                for (const char *mark : {"\xFF\xFE", "\xFE\xFF"}) {
                    windows++;
                    read += reads(std::string(mark) + std::string(b->begin() + (long)at, b->begin() + (long)(at + window)), 0);
                }
            }
        EXPECT_GT(windows, 40u);
        EXPECT_EQ(read, 0u) << "compressed windows read as UTF-16";
    }
}

TEST(TextReader, OnceNotTextAlwaysNot) {
    text_reader r;
    EXPECT_TRUE(r.feed((const unsigned char *)"ok", 2));
    EXPECT_FALSE(r.feed((const unsigned char *)"\x01", 1));
    EXPECT_FALSE(r.feed((const unsigned char *)"fine", 4));
    EXPECT_FALSE(r.reads());
}

} // namespace
