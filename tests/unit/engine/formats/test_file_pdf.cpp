// PDF and PostScript: the header checks, the end of a document (last "%EOF", the declared
// length of a linearized one, the "%%EOF" line of PostScript), the XMP creation date and
// the title put into the name.  The real search over ghostscript and qpdf output is in
// test_documents_search.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "carve/file_list.h"
#include "formats/file_pdf.h"
#include "formats/file_ps.h"
#include "logcapture.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// Letters only: no '%' that could end a file, no line end that a check could keep.
std::string letters(size_t n, unsigned seed = 99) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return b;
}

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A linearized document of exactly length bytes, closed by "%%EOF\n" when closed.
std::string linearized(size_t length, bool closed = true) {
    std::string head = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n4 0 obj\n<< /Linearized 1 /L " + std::to_string(length) +
                       " /H [ 598 118 ] /O 7 /E 1129 /N 1 /T 2592 >>\nendobj\n";
    const std::string tail = closed ? "startxref\n216\n%%EOF\n" : "startxref\n216\n%%XXX\n";
    return head + letters(length - head.size() - tail.size()) + tail;
}

const std::string pdf_body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + letters(3000);
const std::string ps_page = "%!PS-Adobe-3.0\n%%Title: x\n" + letters(700) + "\nshowpage\n";

} // namespace

RECOGNIZER_SIGNATURES(page_signatures) {
    return {
        {.name = "pdf", .bytes = bytes_of(pdf_body + "%%EOF\n"), .format = &file_hint_pdf,
         .size = static_cast<int64_t>(pdf_body.size() + 6), .signature = {0, 6}},
        {.name = "ps", .bytes = bytes_of(ps_page + "%%EOF\n"), .format = &file_hint_ps,
         .size = static_cast<int64_t>(ps_page.size() + 6), .signature = {0, 11}},
    };
}

namespace {

TEST(Pdf, HeadersAndEnds) {
    const std::string &body = pdf_body;
    const std::string lin = linearized(12345);
    const std::string closed_early = "%PDF-1.4\n<< /Linearized 1 >> /L 99999\n" + letters(3000) + "%%EOF\n";
    const std::string twice = body + "%%EOF\n" + body.substr(9) + "%%EOF";
    run_cases({
        {.name = "footer and line feed", .bytes = bytes_of(body + "%%EOF\n"), .format = &file_hint_pdf,
         .size = static_cast<int64_t>(body.size() + 6)},
        {.name = "footer and CR LF", .bytes = bytes_of(body + "%%EOF\r\n"), .format = &file_hint_pdf,
         .size = static_cast<int64_t>(body.size() + 7)},
        {.name = "the last footer", .bytes = bytes_of(twice + "\n"), .format = &file_hint_pdf,
         .size = static_cast<int64_t>(twice.size() + 1)},
        {.name = "no footer", .bytes = bytes_of(body), .format = &file_hint_pdf, .size = 0},
        {.name = "control character after %PDF-1", .bytes = bytes_of("%PDF-1\x01" + body.substr(7)),
         .format = &file_hint_pdf, .accepted = false},
        {.name = "Illustrator", .bytes = bytes_of(body + "<</Illustrator 15.0>>%%EOF\n"), .format = &file_hint_pdf,
         .extension = "ai", .size = static_cast<int64_t>(body.size() + 27)},
        {.name = "linearized", .bytes = bytes_of(lin), .format = &file_hint_pdf, .size = 12345},
        {.name = "linearized without its footer in the last 20 bytes", .bytes = bytes_of(linearized(12345, false)),
         .format = &file_hint_pdf, .size = 0},
        {.name = "linearized, declaring more than there is", .bytes = bytes_of(lin.substr(0, 9000)),
         .format = &file_hint_pdf, .size = 0, .after = 0},
        {.name = "linearized dictionary closed before /L", .bytes = bytes_of(closed_early), .format = &file_hint_pdf,
         .size = static_cast<int64_t>(closed_early.size())},
    });
    // A linearized document ends at its declared length while it is carved, in the block
    // that holds its last byte; any other runs on to the file check.
    EXPECT_EQ(carve(&file_hint_pdf, in_filler(bytes_of(lin)), 512).carved, 12800u);
    EXPECT_EQ(carve(&file_hint_pdf, in_filler(bytes_of(body + "%%EOF\n"), 20000), 512).carved,
              (body.size() + 6 + 20000 + 511) / 512 * 512);
}

TEST(Pdf, TitleNamesADocumentButNotAnIllustratorFile) {
    // The hand-over's naming as the header check arranges it for each kind.
    EngineTempDir dir;
    const RecognizerIndex index{&file_hint_pdf};
    const std::string tail = "/Title (Budget)>>\n%%EOF\n";
    struct Row {
        std::string head;
        const char *recorded, *named;
    } rows[] = {
        {pdf_body, "f0000001.pdf", "f0000001_Budget.pdf"},
        {pdf_body + "<</Illustrator 15.0>>", "f0000002.ai", "f0000002.ai"},
        {linearized(12345), "f0000003.pdf", "f0000003_Budget.pdf"},
    };
    for (const Row &r : rows) {
        file_recovery_t fresh{};
        ASSERT_EQ(index.header(r.head, 0, fresh), &file_hint_pdf) << r.recorded;
        EngineTempDir::write(dir.path(r.recorded), r.head + tail);
        snprintf(fresh.filename, sizeof(fresh.filename), "%s", dir.path(r.recorded).c_str());
        if (fresh.file_rename != nullptr)
            fresh.file_rename(&fresh);
        EXPECT_EQ(std::string(fresh.filename), dir.path(r.named)) << r.recorded;
    }
}

TEST(Pdf, CreationDate) {
    const std::string body = "%PDF-1.4\n" + letters(5000);
    const int32_t when = 1435673109; // 2015-06-30 14:05:09 in UTC, the tests' time zone
    struct Row {
        const char *what;
        std::string xmp;
        int32_t time;
    } rows[] = {
        {"attribute", "<rdf:Description xap:CreateDate='2015-06-30T14:05:09+02:00'/>", when},
        {"attribute, double quotes", "<x xap:CreateDate=\"2015-06-30T14:05:09Z\"/>", when},
        {"element", "<xap:CreateDate>2015-06-30T14:05:09Z</xap:CreateDate>", when},
        {"another form", "<xap:CreateDate >2015-06-30T14:05:09Z</xap:CreateDate>", 0},
        // A mismatching byte is not tried again as a first character: "xxap:" and
        // "xap:Crxap:" never match, while a match may begin after any other mismatch.
        {"after a mismatch", "xay xap:CreateDate>2015-06-30T14:05:09Z", when},
        {"mismatch on a first character", "xxap:CreateDate>2015-06-30T14:05:09Z", 0},
        {"mismatch on a first character, later", "xap:Crxap:CreateDate>2015-06-30T14:05:09Z", 0},
        {"across 4096 bytes", letters(8192 - 5 - body.size()) + "<xap:CreateDate>2015-06-30T14:05:09Z", when},
    };
    for (const Row &r : rows) {
        const Result o = carve(&file_hint_pdf, in_filler(bytes_of(body + r.xmp + "\n%%EOF\n")), 512);
        EXPECT_NE(o.size, 0u) << r.what;
        EXPECT_EQ(o.time, r.time) << r.what;
    }
}

TEST(Pdf, TitleIntoTheRecordedName) {
    EngineTempDir dir;
    struct Row {
        const char *what;
        std::string tail; // the end of the document, after "/Title"
        const char *name; // the base name recorded afterwards
    } rows[] = {
        {"literal", " (Quarterly figures)>>\n%%EOF\n", "f0000001_Quarterly_figures.pdf"},
        {"docx dropped", "(Report.docx)>>", "f0000001_Report.pdf"},
        {"doc dropped", "(Report.doc)>>", "f0000001_Report.pdf"},
        {"octal byte-order mark", "(\\376\\377\\000R\\000e\\000p)>>", "f0000001_Rep.pdf"},
        {"UTF-16 big-endian", std::string("(\xfe\xff\x00R\x00" "e\x00p)>>", 12), "f0000001_Rep.pdf"},
        {"hexadecimal with byte-order mark", "<FEFF005200650070>>>", "f0000001_Rep.pdf"},
        {"hexadecimal with bad digits", "<41zz42>>>", "f0000001_A_B.pdf"},
        {"no string", "/Author (x)>>", "f0000001.pdf"},
        {"separators stay inside the name", "(../../etc/passwd)", "f0000001_.._.._etc_passwd.pdf"},
    };
    for (const Row &r : rows) {
        const std::string path = dir.path("f0000001.pdf");
        EngineTempDir::write(path, "%PDF-1.4\n<< /Producer (x) /Title" + r.tail);
        file_recovery_t fr{};
        reset_file_recovery(&fr);
        snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
        file_rename_pdf(&fr);
        EXPECT_EQ(std::string(fr.filename), dir.path(r.name)) << r.what;
    }

    // A hexadecimal title that runs to the end of the 512 bytes read with half a pair:
    // decoding stops at the last whole pair.
    const std::string path = dir.path("f0000002.pdf");
    std::string digits;
    for (int k = 0; k < 255; k++)
        digits += "41";
    EngineTempDir::write(path, "%PDF-1.4\n/Title<" + digits + "4");
    file_recovery_t fr{};
    reset_file_recovery(&fr);
    snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
    file_rename_pdf(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("f0000002_" + std::string(255, 'A') + ".pdf"));

    // Nothing at the recorded name (the found file lives in an unnamed temporary copy).
    snprintf(fr.filename, sizeof(fr.filename), "%s", dir.path("missing.pdf").c_str());
    file_rename_pdf(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("missing.pdf"));
}

TEST(PostScript, HeadersAndEnds) {
    const std::string &page = ps_page;
    // "%%EOF" starting 3 bytes before the end of the second block.
    const std::string across = page + letters(1024 - 3 - 1 - page.size()) + "\n%%EOF\n";
    ASSERT_EQ(across.find("%%EOF"), 1021u);
    const std::string in_string = page + "currentfile 1(%%EOF)/SubFileDecode filter\n" + page.substr(15) + "%%EOF\n";
    run_cases({
        {.name = "ends after its %%EOF line", .bytes = bytes_of(page + "%%EOF\n"), .format = &file_hint_ps,
         .size = static_cast<int64_t>(page.size() + 6)},
        {.name = "CR LF", .bytes = bytes_of(page + "%%EOF\r\n"), .format = &file_hint_ps,
         .size = static_cast<int64_t>(page.size() + 7)},
        {.name = "%%EOF across two blocks", .bytes = bytes_of(across), .format = &file_hint_ps, .size = 1021 + 6},
        {.name = "%%EOF inside a string is no end", .bytes = bytes_of(in_string), .format = &file_hint_ps,
         .size = static_cast<int64_t>(in_string.size())},
        {.name = "no %%EOF: all that was carved", .bytes = bytes_of(page), .format = &file_hint_ps, .size = CARVED},
        {.name = "EPSF- on the second line", .bytes = bytes_of("%!PS-Adobe-3.0\nEPSF-3.0\n" + page.substr(15)),
         .format = &file_hint_ps, .size = CARVED},
        {.name = "EPS", .bytes = bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n" + page + "%%EOF\n"), .format = &file_hint_ps,
         .extension = "eps", .size = CARVED},
    });
    // PostScript ends while it is carved, in the block of its "%%EOF" line; EPS runs to the
    // end of the disk.
    EXPECT_EQ(carve(&file_hint_ps, in_filler(bytes_of(page + "%%EOF\n"), 20000), 512).carved, 1024u);
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n" + page + "%%EOF\n";
    EXPECT_EQ(carve(&file_hint_ps, in_filler(bytes_of(eps), 20000), 512).carved,
              (eps.size() + 20000 + 511) / 512 * 512);
}

} // namespace
