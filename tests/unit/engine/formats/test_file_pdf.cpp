// PDF and PostScript: the header checks, the end of a document (last "%EOF", the declared
// length of a linearized one, the "%%EOF" line of PostScript), the XMP creation date and
// the title put into the name.  The real search over ghostscript and qpdf output is in
// test_documents_search.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "carve/file_list.h"
#include "formats/file_pdf.h"
#include "formats/file_ps.h"
#include "logcapture.h"
#include "recognizer_kit.h"

namespace {

std::string filler(size_t n, unsigned seed = 99) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<char>('a' + (seed >> 16) % 26); // no '%' that could end a file
    }
    return b;
}

// A linearized document of exactly length bytes, closed by "%%EOF\n" when closed.
std::string linearized(size_t length, bool closed = true) {
    std::string head = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n4 0 obj\n<< /Linearized 1 /L " + std::to_string(length) +
                       " /H [ 598 118 ] /O 7 /E 1129 /N 1 /T 2592 >>\nendobj\n";
    const std::string tail = closed ? "startxref\n216\n%%EOF\n" : "startxref\n216\n%%XXX\n";
    return head + filler(length - head.size() - tail.size()) + tail;
}

struct Outcome {
    const file_hint_t *format = nullptr;
    std::string extension;
    uint64_t size = 0; // after the data check and the file check
    int32_t time = 0;
    file_recovery_t fresh{};
};

class PageFormats : public ::testing::Test {
protected:
    // The header check on bytes, then the data check over bytes + after, then the file
    // check over what the data check carved.
    Outcome carve(const std::string &bytes, const std::string &after = std::string()) {
        Outcome o;
        o.format = index_.header(bytes, 0, o.fresh);
        if (o.format == nullptr)
            return o;
        o.extension = o.fresh.extension;
        file_recovery_t fr = o.fresh;
        std::string all = bytes + after;
        all += filler((512 - all.size() % 512) % 512, 3); // the search carves whole blocks
        const uint64_t carved = run_data_check(fr, all);
        o.size = run_file_check(fr, all.substr(0, carved));
        o.time = fr.time;
        return o;
    }
    RecognizerIndex index_{&file_hint_pdf, &file_hint_ps};
};

time_t local_time(int year, int mon, int day, int h, int m, int s) {
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST_F(PageFormats, PdfHeadersAndEnds) {
    const std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + filler(3000);
    const std::string tail = filler(2000, 5);
    struct Case {
        const char *what;
        std::string bytes, after;
        const char *extension; // NULL: refused
        uint64_t size;
    } cases[] = {
        {"footer and line feed", body + "%%EOF\n", tail, "pdf", body.size() + 6},
        {"footer and CR LF", body + "%%EOF\r\n", tail, "pdf", body.size() + 7},
        {"the last footer", body + "%%EOF\n" + body.substr(9) + "%%EOF", tail, "pdf", 2 * body.size() - 9 + 11},
        {"no footer", body, tail, "pdf", 0},
        {"control character after %PDF-1", "%PDF-1\x01" + body.substr(7), tail, nullptr, 0},
        {"Illustrator", body + "<</Illustrator 15.0>>%%EOF\n", tail, "ai", body.size() + 27},
        {"linearized", linearized(12345), tail, "pdf", 12345},
        {"linearized without its footer in the last 20 bytes", linearized(12345, false), tail, "pdf", 0},
        {"linearized, declaring more than there is", linearized(12345).substr(0, 9000), "", "pdf", 0},
        {"linearized dictionary closed before /L",
         "%PDF-1.4\n<< /Linearized 1 >> /L 99999\n" + filler(3000) + "%%EOF\n", tail, "pdf", 3044},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = carve(c.bytes, c.after);
        if (c.extension == nullptr) {
            EXPECT_EQ(o.format, nullptr);
            continue;
        }
        ASSERT_EQ(o.format, &file_hint_pdf);
        EXPECT_EQ(o.extension, c.extension);
        EXPECT_EQ(o.size, c.size);
        EXPECT_EQ(o.fresh.file_rename, std::string(c.extension) == "pdf" ? &file_rename_pdf : nullptr);
    }
    const Outcome lin = carve(linearized(12345));
    EXPECT_EQ(lin.fresh.calculated_file_size, 12345u);
    EXPECT_EQ(lin.fresh.data_check, &data_check_size);
    EXPECT_EQ(lin.fresh.file_check, &file_check_pdf_and_size);
}

TEST_F(PageFormats, PdfCreationDate) {
    const std::string body = "%PDF-1.4\n" + filler(5000);
    const time_t when = local_time(2015, 6, 30, 14, 5, 9);
    struct Case {
        const char *what;
        std::string xmp;
        int32_t time;
    } cases[] = {
        {"attribute", "<rdf:Description xap:CreateDate='2015-06-30T14:05:09+02:00'/>", static_cast<int32_t>(when)},
        {"attribute, double quotes", "<x xap:CreateDate=\"2015-06-30T14:05:09Z\"/>", static_cast<int32_t>(when)},
        {"element", "<xap:CreateDate>2015-06-30T14:05:09Z</xap:CreateDate>", static_cast<int32_t>(when)},
        {"another form", "<xap:CreateDate >2015-06-30T14:05:09Z</xap:CreateDate>", 0},
        // A mismatching byte is not tried again as a first character: "xxap:" and
        // "xap:Crxap:" never match, while a match may begin after any other mismatch.
        {"after a mismatch", "xay xap:CreateDate>2015-06-30T14:05:09Z", static_cast<int32_t>(when)},
        {"mismatch on a first character", "xxap:CreateDate>2015-06-30T14:05:09Z", 0},
        {"mismatch on a first character, later", "xap:Crxap:CreateDate>2015-06-30T14:05:09Z", 0},
        {"across 4096 bytes", filler(4096 - 9 - 5000 % 4096 + 4096 - 7) + "<xap:CreateDate>2015-06-30T14:05:09Z",
         static_cast<int32_t>(when)},
    };
    for (const Case &c : cases) {
        const Outcome o = carve(body + c.xmp + "\n%%EOF\n", filler(600));
        EXPECT_NE(o.size, 0u) << c.what;
        EXPECT_EQ(o.time, c.time) << c.what;
    }
}

TEST(PdfTitle, TitleIntoTheRecordedName) {
    EngineTempDir dir;
    struct Case {
        const char *what;
        std::string tail; // the end of the document, after "/Title"
        const char *name; // the base name recorded afterwards
    } cases[] = {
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
    for (const Case &c : cases) {
        const std::string path = dir.path("f0000001.pdf");
        EngineTempDir::write(path, "%PDF-1.4\n<< /Producer (x) /Title" + c.tail);
        file_recovery_t fr{};
        reset_file_recovery(&fr);
        snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
        file_rename_pdf(&fr);
        EXPECT_EQ(std::string(fr.filename), dir.path(c.name)) << c.what;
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

TEST_F(PageFormats, PostScript) {
    const std::string page = "%!PS-Adobe-3.0\n%%Title: x\n" + filler(700) + "\nshowpage\n";
    const std::string tail = filler(3000, 8);
    // "%%EOF" starting 3 bytes before the end of the second block.
    const std::string across = page + filler(1024 - 3 - 1 - page.size()) + "\n%%EOF\n";
    ASSERT_EQ(across.find("%%EOF"), 1021u);
    const std::string in_string = page + "currentfile 1(%%EOF)/SubFileDecode filter\n" + page.substr(15) + "%%EOF\n";
    const uint64_t all = (page.size() + tail.size() + 511) / 512 * 512; // no end: all that was carved
    struct Case {
        const char *what;
        std::string bytes;
        const char *extension;
        uint64_t size;
    } cases[] = {
        {"ends after its %%EOF line", page + "%%EOF\n", "ps", page.size() + 6},
        {"CR LF", page + "%%EOF\r\n", "ps", page.size() + 7},
        {"%%EOF across two blocks", across, "ps", 1021 + 6},
        {"%%EOF inside a string is no end", in_string, "ps", in_string.size()},
        {"no %%EOF", page, "ps", all},
        {"EPSF- on the second line", "%!PS-Adobe-3.0\nEPSF-3.0\n" + page.substr(15), "ps", all},
    };
    for (const Case &c : cases) {
        const Outcome o = carve(c.bytes, tail);
        ASSERT_EQ(o.format, &file_hint_ps) << c.what;
        EXPECT_EQ(o.extension, c.extension) << c.what;
        EXPECT_EQ(o.size, c.size) << c.what;
    }
    // EPS has no end of its own.
    const Outcome eps = carve("%!PS-Adobe-3.0 EPSF-3.0\n" + page, tail);
    EXPECT_EQ(eps.extension, "eps");
    EXPECT_EQ(eps.fresh.data_check, nullptr);
    EXPECT_EQ(eps.fresh.file_check, nullptr);
}

} // namespace
