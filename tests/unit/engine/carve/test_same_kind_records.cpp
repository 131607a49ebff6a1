// Records that another file's bytes garble without breaking what the checks read first: a
// PDF's cross-reference stream damaged among its rows (the committed card's PDF, a cluster
// of its stream zeroed), and a ZIP whose
// central directory names one member twice. Whole files of the same writers still vouch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "evidence/check_copy.h"
#include "fixtures.h"
#include "formats/recognizer_kit.h"

namespace same_kind_records_test {

using recognizer_kit::Bytes;

std::string work_dir() { return ::testing::TempDir() + "/same-kind-" + std::to_string(getpid()); }

void run(const std::string &command) {
    ASSERT_EQ(std::system(("cd '" + work_dir() + "' && " + command).c_str()), 0) << command;
}

Bytes file(const std::string &name) { return recognizer_kit::read_file(work_dir() + "/" + name); }

// Whether check vouches for bytes; *why: what refused them.
bool vouched(bool (*check)(carve_check::copy_reader &, const char **), const Bytes &bytes,
             std::string *why) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fflush(f);
    carve_check::copy_reader r(f, bytes.size());
    const char *reason = "";
    const bool whole = check(r, &reason);
    fclose(f);
    *why = whole ? "" : reason;
    return whole;
}

class Records : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::system(("rm -rf '" + work_dir() + "' && mkdir -p '" + work_dir() + "'").c_str());
        FILE *ps = fopen((work_dir() + "/page.ps").c_str(), "w");
        ASSERT_NE(ps, nullptr);
        fprintf(ps, "%%!PS\n/Times-Roman findfont 14 scalefont setfont\n");
        for (int page = 0; page < 40; page++)
            fprintf(ps, "72 700 moveto (Survey of the river banks, page %d) show showpage\n", page);
        fclose(ps);
        run("ps2pdf page.ps gs.pdf && qpdf --object-streams=generate gs.pdf objstm.pdf");
        run("qpdf --object-streams=generate --compress-streams=n --decode-level=none gs.pdf plain.pdf");
        run("printf 'first text\\n' > a.txt && printf 'second text\\n' > b.txt && zip -q -X one.zip a.txt b.txt");
        // Python's writer keeps a name given twice (with a warning), as some writers do.
        run("python3 -W ignore -c \"import zipfile; z = zipfile.ZipFile('twice.zip', 'w'); "
            "z.writestr('a.txt', 'first text\\n'); z.writestr('a.txt', 'other text\\n'); z.close()\"");
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + work_dir() + "'").c_str()); }
};

TEST_F(Records, PdfCrossReferenceStreamsAreReadToTheirEnd) {
    const Bytes objstm = file("objstm.pdf");
    ASSERT_FALSE(objstm.empty());
    const Bytes card = committed_image("same-kind/s10-pdf-xref-stream-zeros.pdf");
    ASSERT_FALSE(card.empty());
    struct kase {
        const char *what;
        Bytes pdf;
        bool whole;
    } cases[] = {
        {"qpdf's object streams", objstm, true},
        {"qpdf's object streams uncompressed", file("plain.pdf"), true},
        {"the card's PDF, a cluster of its stream zeroed", card, false},
    };
    for (const kase &k : cases) {
        std::string why;
        EXPECT_EQ(vouched(carve_check::pdf_whole, k.pdf, &why), k.whole) << k.what << ": " << why;
    }
    // The card's PDF as its writer made it, where this machine has it.
    const Bytes original = recognizer_kit::read_file("/usr/share/doc/libtasn1-doc/libtasn1.pdf");
    if (!original.empty()) {
        std::string why;
        EXPECT_TRUE(vouched(carve_check::pdf_whole, original, &why)) << why;
    }
}

TEST_F(Records, ZipMembersNamedTwiceAreRefused) {
    std::string why;
    EXPECT_TRUE(vouched(carve_check::zip_whole, file("one.zip"), &why)) << why;
    EXPECT_FALSE(vouched(carve_check::zip_whole, file("twice.zip"), &why));
    EXPECT_EQ(why, "two members have the same name");
}

} // namespace same_kind_records_test
