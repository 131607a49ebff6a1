// The PDF whole-file check on files that real writers made here (Ghostscript's ps2pdf and
// pdfwrite, qpdf, exiftool, cjpeg): whole, they vouch; with zeros spliced into a string, an
// XMP packet or after a Flate stream's end, they do not; pictures that declare far more
// blocks than their bytes can give are refused before their decode costs seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <unistd.h>
#include <string>
#include <vector>

#include "evidence/check_copy.h"
#include "formats/recognizer_kit.h"
#include "winapi.h"

namespace pdf_check_test {

using recognizer_kit::Bytes;

// One folder a process: ctest runs each test in a process of its own, side by side.
std::string work_dir() { return ::testing::TempDir() + "/check-pdf-" + std::to_string(getpid()); }

void run(const std::string &command) {
    ASSERT_EQ(std::system(("cd '" + work_dir() + "' && " + command).c_str()), 0) << command;
}

Bytes file(const std::string &name) { return recognizer_kit::read_file(work_dir() + "/" + name); }

std::string as_text(const Bytes &b) { return std::string(b.begin(), b.end()); }
Bytes as_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Whether the check vouches for the bytes; why: what refused them.
bool vouched(const Bytes &pdf, std::string *why = nullptr) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(pdf.data(), 1, pdf.size(), f);
    fflush(f);
    carve_check::copy_reader r(f, pdf.size());
    const char *reason = "";
    const bool whole = carve_check::pdf_whole(r, &reason);
    fclose(f);
    if (why != nullptr)
        *why = whole ? "" : reason;
    return whole;
}

// A page of text with a document information dictionary whose subject is a long string,
// and a grey photo-like picture as baseline and progressive JPEGs; then Ghostscript's PDFs
// of them, and those rewritten by qpdf and exiftool.
class RealPdfs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::system(("rm -rf '" + work_dir() + "' && mkdir -p '" + work_dir() + "'").c_str());
        std::string subject;
        while (subject.size() < 1500)
            subject += "Minutes of the meeting on the survey of the river banks; ";
        FILE *ps = fopen((work_dir() + "/page.ps").c_str(), "w");
        ASSERT_NE(ps, nullptr);
        fprintf(ps, "%%!PS\n[ /Title (Caf\\351 \\(draft\\)) /Author (J\\374rgen) /Subject (%s) /DOCINFO pdfmark\n"
                    "/Times-Roman findfont 14 scalefont setfont 72 700 moveto (Survey of the river banks) show\n"
                    "72 680 moveto (Gauge levels 0123456789) show 72 600 moveto 300 500 lineto stroke showpage\n",
                subject.c_str());
        fclose(ps);
        FILE *pgm = fopen((work_dir() + "/photo.pgm").c_str(), "wb");
        ASSERT_NE(pgm, nullptr);
        fprintf(pgm, "P5\n320 240\n255\n");
        for (int y = 0; y < 240; y++)
            for (int x = 0; x < 320; x++)
                fputc((x * 7 + y * 3 + (x * y) % 23) & 0xFF, pgm);
        fclose(pgm);
        const std::string view = "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite --permit-file-read=";
        const std::string viewjpeg = " $(ls /usr/share/ghostscript/*/lib/viewjpeg.ps | head -1) -c ";
        run("ps2pdf page.ps gs.pdf");
        run("gs -q -dNOPAUSE -dBATCH -dPDFA=2 -dPDFACompatibilityPolicy=1 -sColorConversionStrategy=RGB "
            "-sDEVICE=pdfwrite -sOutputFile=pdfa.pdf page.ps");
        run("cjpeg -quality 85 photo.pgm > photo.jpg && cjpeg -progressive -quality 80 photo.pgm > prog.jpg");
        run(view + "photo.jpg -sOutputFile=gsjpg.pdf" + viewjpeg + "'(photo.jpg) viewJPEG showpage'");
        run(view + "prog.jpg -sOutputFile=gsprog.pdf" + viewjpeg + "'(prog.jpg) viewJPEG showpage'");
        // Bookmarks and a document information dictionary whose titles are UTF-16BE text, as
        // pdfmark escapes them; Ghostscript's PDF of that PDF holds them as raw bytes.
        FILE *marks = fopen((work_dir() + "/marks.ps").c_str(), "w");
        ASSERT_NE(marks, nullptr);
        fprintf(marks, "%%!PS\n[/Title (\\376\\377\\000H\\000i\\000 \\000t\\000h\\000e\\000r\\000e\\000,"
                       "\\000 \\000c\\000h\\000a\\000p\\000t\\000e\\000r\\000 \\000o\\000n\\000e) /Page 1 /OUT pdfmark\n"
                       "[/Title (\\376\\377\\000S\\000u\\000r\\000v\\000e\\000y\\000 \\000o\\000f\\000 \\000b"
                       "\\000a\\000n\\000k\\000s) /Author (\\376\\377\\000J\\000\\374\\000r\\000g\\000e\\000n) "
                       "/DOCINFO pdfmark\n/Times-Roman findfont 14 scalefont setfont 72 700 moveto (Hi) show showpage\n");
        fclose(marks);
        run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=marks.pdf marks.ps");
        run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=marks-gs.pdf marks.pdf");
        for (const char *base : {"gs", "gsjpg"}) {
            const std::string b = base;
            run("qpdf " + b + ".pdf " + b + "-qpdf.pdf");
            run("qpdf --object-streams=generate " + b + ".pdf " + b + "-objstm.pdf");
            run("qpdf --linearize " + b + ".pdf " + b + "-linear.pdf");
            run("cp " + b + ".pdf " + b + "-exif.pdf && exiftool -q -overwrite_original -Title='Ein Titel \xC3\xA4\xC3\xB6' "
                "-Author=Someone " + b + "-exif.pdf");
        }
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + work_dir() + "'").c_str()); }
};

TEST_F(RealPdfs, GhostscriptsPdfsAndTheirRewritesVouch) {
    for (const char *name : {"gs.pdf", "pdfa.pdf", "gsjpg.pdf", "gsprog.pdf", "gs-qpdf.pdf", "gs-objstm.pdf",
                             "gs-linear.pdf", "gs-exif.pdf", "gsjpg-qpdf.pdf", "gsjpg-objstm.pdf",
                             "gsjpg-linear.pdf", "gsjpg-exif.pdf"}) {
        SCOPED_TRACE(name);
        std::string why;
        EXPECT_TRUE(vouched(file(name), &why)) << why;
    }
    // The writer's JPEG ends with two end-of-image markers, one its own.
    const std::string gsjpg = as_text(file("gsjpg.pdf"));
    EXPECT_NE(gsjpg.find("\xFF\xD9\xFF\xD9"), std::string::npos);
}

// The offsets of a classic cross-reference table and of startxref past at, moved by delta,
// as a writer would have written them for the file with bytes inserted at at.
void shift_offsets(std::string &pdf, const size_t at, const long delta) {
    const std::regex row("(\\d{10}) (\\d{5}) n");
    const size_t table = pdf.rfind("\nxref");
    ASSERT_NE(table, std::string::npos);
    for (auto m = std::sregex_iterator(pdf.begin() + (long)table, pdf.end(), row); m != std::sregex_iterator(); ++m) {
        const size_t offset = std::stoul(m->str(1));
        if (offset > at) {
            char field[16];
            snprintf(field, sizeof(field), "%010zu", (size_t)((long)offset + delta));
            pdf.replace((size_t)m->position(1) + table, 10, field);
        }
    }
    const size_t start = pdf.rfind("startxref");
    const size_t number = pdf.find_first_of("0123456789", start);
    const size_t end = pdf.find_first_not_of("0123456789", number);
    pdf.replace(number, end - number, std::to_string(std::stoul(pdf.substr(number, end - number)) + delta));
}

// Ghostscript's PDF with n zeros after its content stream's zlib end, counted in its length
// (an indirect one, in an object of its own) or not, offsets kept valid.
Bytes flate_tail_zeros(const Bytes &original, const size_t n, const bool counted = true) {
    std::string pdf = as_text(original);
    std::smatch m;
    const std::regex dict("/Length (\\d+) 0 R/Filter /FlateDecode>>\\s*stream\r?\n");
    EXPECT_TRUE(std::regex_search(pdf, m, dict));
    const size_t data = (size_t)(m.position(0) + m.length(0));
    const std::string object = "\n" + m.str(1) + " 0 obj\n";
    auto length_at = [&] { return pdf.find(object) + object.size(); };
    size_t at = length_at();
    const size_t digits = pdf.find_first_not_of("0123456789", at) - at;
    const size_t length = std::stoul(pdf.substr(at, digits));
    pdf.insert(data + length, std::string(n, '\0'));
    shift_offsets(pdf, data + length, (long)n);
    if (!counted)
        return as_bytes(pdf);
    at = length_at();
    const std::string longer = std::to_string(length + n);
    pdf.replace(at, digits, longer);
    shift_offsets(pdf, at, (long)longer.size() - (long)digits);
    return as_bytes(pdf);
}

// The bytes with n bytes of fill over them from where text is found, plus skip.
Bytes overwritten(const Bytes &original, const std::string &text, const size_t skip, const size_t n,
                  const char fill = 0) {
    Bytes b = original;
    const size_t at = as_text(b).find(text);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_LT(at + skip + n, b.size());
    std::fill(b.begin() + (long)(at + skip), b.begin() + (long)(at + skip + n), (unsigned char)fill);
    return b;
}

TEST_F(RealPdfs, ForeignBytesInAnObjectOrAStreamAreRefused) {
    const Bytes gs = file("gs.pdf");
    const Bytes gsjpg = file("gsjpg.pdf");
    const Bytes padded = flate_tail_zeros(gs, 2048);
    struct Case {
        const char *name;
        Bytes pdf;
        const char *why;
    };
    const std::vector<Case> cases = {
        {"1 KB of zeros inside the /Subject string", overwritten(gs, "/Subject(", 200, 1024),
         "a string holds a run of control bytes"},
        {"zeros inside the XMP packet", overwritten(gs, "<x:xmpmeta", 100, 512), "a metadata stream holds a control byte"},
        {"2 KB of zeros after the content stream's zlib end", padded, "a Flate stream does not end where its length says"},
        {"zeros after the content stream's length, before endstream", flate_tail_zeros(gs, 1024, false),
         "a Flate stream does not end where its length says"},
        {"text after the picture's end-of-image markers", overwritten(gsjpg, "\xFF\xD9\xFF\xD9", 4, 1, 'x'),
         "a DCT stream's picture does not end at the stream's end"},
        {"zeros between a dictionary's tokens", overwritten(gs, "/MediaBox [0 0 ", 12, 1), "an object holds zeros"},
    };
    // The file padded is as valid as the original otherwise: qpdf reads it without a word.
    FILE *f = fopen((work_dir() + "/padded.pdf").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(padded.data(), 1, padded.size(), f);
    fclose(f);
    run("qpdf --check padded.pdf > /dev/null");  // exit status 3 on a warning
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(vouched(c.pdf, &why));
        EXPECT_EQ(why, c.why);
    }
}

// The bytes with text, found once, replaced by as many bytes: the offsets stay valid.
Bytes replaced(const Bytes &original, const std::string &text, const std::string &by) {
    EXPECT_EQ(text.size(), by.size());
    std::string pdf = as_text(original);
    const size_t at = pdf.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(pdf.find(text, at + 1), std::string::npos) << text;
    if (at != std::string::npos)
        pdf.replace(at, text.size(), by);
    return as_bytes(pdf);
}

TEST_F(RealPdfs, TextStringsAreReadAsUtf16WhenTheyBeginWithTheByteOrderMark) {
    const Bytes raw = file("marks-gs.pdf"), escaped = file("marks.pdf");
    const std::string hi("\xFE\xFF\0H\0i\0 \0t\0h\0e\0r\0e", 18), one("\0o\0n\0e)", 7);
    // Ghostscript keeps the bookmark's title as raw UTF-16BE bytes: a zero before each letter.
    ASSERT_NE(as_text(raw).find(hi + std::string("\0,\0 \0c", 6)), std::string::npos);
    ASSERT_NE(as_text(escaped).find("(\\376\\377\\000H\\000i"), std::string::npos);
    struct Case {
        const char *name;
        Bytes pdf;
        const char *why; // nullptr: vouched
    };
    const std::vector<Case> cases = {
        {"Ghostscript's PDF of a PDF, its titles raw UTF-16BE", raw, nullptr},
        {"the PDF of the PostScript, its titles escaped", escaped, nullptr},
        {"an emoji as a surrogate pair", replaced(raw, hi, std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6) + hi.substr(6)),
         nullptr},
        {"a language code between escapes", replaced(raw, hi, std::string("\xFE\xFF\0\x1B" "en\0\x1B", 8) + hi.substr(8)),
         nullptr},
        {"the byte-order mark followed by zero units", replaced(raw, hi, "\xFE\xFF" + std::string(16, '\0')),
         "a text string holds a control character"},
        {"zero units escaped", replaced(escaped, "\\000H\\000i", "\\00\\0\\000i"),
         "a text string holds a control character"},
        {"a language code of no letters", replaced(raw, hi, std::string("\xFE\xFF\0\x1B", 4) + hi.substr(4)),
         "a text string holds a bad language code"},
        {"a C1 control unit", replaced(raw, hi, std::string("\xFE\xFF\0\x85", 4) + hi.substr(4)),
         "a text string holds a control character"},
        {"a lone high surrogate", replaced(raw, hi, std::string("\xFE\xFF\xD8\x3D", 4) + hi.substr(4)),
         "a text string's surrogates do not pair"},
        {"an odd trailing byte", replaced(raw, one, std::string("\0o\0n\\e)", 7)),
         "a text string ends within a character"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(vouched(c.pdf, &why), c.why == nullptr) << why;
        EXPECT_EQ(why, c.why == nullptr ? "" : c.why);
    }
    // Without the byte-order mark the same zeros are raw control bytes, as before.
    std::string why;
    EXPECT_FALSE(vouched(replaced(raw, hi, "ab" + hi.substr(2)), &why));
    EXPECT_EQ(why, "a string holds more control bytes than text does");
}

// ---------------------------------------------------------------------------------------
// Pictures that declare more than their bytes give
// ---------------------------------------------------------------------------------------
// An even 8 x 8 grey picture coded by cjpeg's arithmetic coder, its frame then declaring
// width x height: the coder's data runs out at once, and the decoder goes on over the
// declared blocks at their rate.
Bytes arithmetic_picture(const unsigned width, const unsigned height) {
    FILE *pgm = fopen((work_dir() + "/even.pgm").c_str(), "wb");
    EXPECT_NE(pgm, nullptr);
    fprintf(pgm, "P5\n8 8\n255\n");
    for (int i = 0; i < 64; i++)
        fputc(128, pgm);
    fclose(pgm);
    run("cjpeg -arithmetic -grayscale even.pgm > even.jpg");
    Bytes j = file("even.jpg");
    const size_t sof = as_text(j).find("\xFF\xC9");
    EXPECT_NE(sof, std::string::npos);
    j[sof + 5] = (unsigned char)(height >> 8), j[sof + 6] = (unsigned char)height;
    j[sof + 7] = (unsigned char)(width >> 8), j[sof + 8] = (unsigned char)width;
    return j;
}

// A PDF of the pictures, each a DCT stream of its own.
Bytes pdf_of_pictures(const std::vector<Bytes> &pictures) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    for (const Bytes &p : pictures)
        objects.push_back("<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(p.size()) +
                          " >>\nstream\n" + as_text(p) + "\nendstream");
    std::string out = "%PDF-1.4\n", table;
    for (size_t n = 0; n < objects.size(); n++) {
        char row[24];
        snprintf(row, sizeof(row), "%010zu 00000 n \n", out.size());
        table += row;
        out += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n" + table + "trailer\n<< /Size " +
           std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return as_bytes(out);
}

TEST_F(RealPdfs, PicturesDeclaringMoreBlocksThanTheFileCanHoldAreRefusedAtOnce) {
    const Bytes huge = arithmetic_picture(65500, 65500);
    const Bytes large = arithmetic_picture(8192, 8192); // a million blocks, decoded in a tenth of a second
    struct Case {
        const char *name;
        Bytes pdf;
        bool vouched;
    };
    const std::vector<Case> cases = {
        {"the picture as coded", pdf_of_pictures({arithmetic_picture(8, 8)}), true},
        {"a million blocks in one stream", pdf_of_pictures({large}), true},
        {"a million blocks in each of three streams", pdf_of_pictures({large, large, large}), false},
        {"65,500 x 65,500 in each of five streams", pdf_of_pictures({huge, huge, huge, huge, huge}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.pdf.size(), 4096u);
        const auto began = std::chrono::steady_clock::now();
        std::string why;
        EXPECT_EQ(vouched(c.pdf, &why), c.vouched) << why;
        if (!c.vouched) {
            EXPECT_EQ(why, "a DCT stream: its pictures declare more blocks than a file of its size can hold");
        }
        // A hang guard only: before the bound, the five streams took over a minute.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 10.0);
    }
}

// The copy read at scattered offsets, across its held blocks and more places than it holds
// at once, in pieces large and small and past its end, gives the copy's bytes: over the
// service's temporary stream (positioned reads of its file) and over any other stream.
TEST(CopyReader, ReadsTheCopysBytesWherever) {
    Bytes bytes((3u << 20) + 1000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (unsigned char)(i * 13 + i / 509);
    for (FILE *f : {vtmv_tmpfile(), tmpfile()}) {
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        // The last bytes stay in the stream's buffer: the reader flushes them.
        carve_check::copy_reader r(f, bytes.size() - 100);
        std::vector<unsigned char> got(1u << 20);
        for (uint64_t at : {0ull, 131000ull, 2900000ull, 5ull, 1048570ull, 262143ull, 655360ull,
                            1500000ull, 1900000ull, 2300000ull, 2700000ull, 40ull}) {
            for (size_t n : {30ul, 70000ul, 600000ul}) {
                const size_t k = r.read(at, got.data(), n);
                const size_t want = std::min<uint64_t>(n, bytes.size() - 100 - at);
                ASSERT_EQ(k, want) << at << " " << n;
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + k, bytes.begin() + at)) << at << " " << n;
            }
        }
        EXPECT_EQ(r.byte(bytes.size() - 101), bytes[bytes.size() - 101]);
        EXPECT_EQ(r.byte(bytes.size() - 100), -1);
        EXPECT_EQ(r.read(bytes.size(), got.data(), 10), 0u);
        fclose(f);
    }
}

} // namespace pdf_check_test
