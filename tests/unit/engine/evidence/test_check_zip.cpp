// The whole-file check of a guessed ZIP: archives that zip, fastjar and python write (zip64
// with the writer's own extra fields first, UTF-8 names, comments, data descriptors of
// every form, office documents) vouch; archives with bytes that
// no record of theirs reads as its own (zeros in a comment, members overlapping or apart,
// one member named twice, names and comments that are not text, an extra field past its
// block) are refused, each for its own reason as the engine log gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carve/candidate_check.h"
#include "formats/recognizer_kit.h"
#include "logcapture.h"

using recognizer_kit::Bytes;

namespace {

// The candidate handed over in pieces of 4096 bytes, as the FAT reader's clusters.
bool give(void *context, file_piece_sink sink, void *sink_context) {
    const Bytes &b = *(const Bytes *)context;
    for (size_t done = 0; done < b.size();) {
        const uint32_t n = b.size() - done < 4096 ? (uint32_t)(b.size() - done) : 4096;
        if (!sink(sink_context, (const char *)b.data() + done, n))
            return false;
        done += n;
    }
    return true;
}

// Whether the check accepts the sample; the engine log of its check.
bool accepts(const Bytes &b, std::string *log = nullptr) {
    LogCapture capture;
    const bool accepted = carve_candidate_accepts(nullptr, b.size(), &give, (void *)&b);
    if (log != nullptr)
        *log = capture.text();
    return accepted;
}

} // namespace

TEST(ZipWholeCheck, ArchivesThatZipAndPythonWriteVouch) {
    for (const char *name : {"zip64-extras.zip", "names.zip", "flagged.zip", "comment.zip", "once.zip",
                             "plain.zip", "zip64.zip", "stream.zip", "stdin.zip", "stored.zip", "piped.zip",
                             "boundary.zip", "app.jar", "text.odt", "book.epub", "report.docx", "sheet.xlsx",
                             "slides.pptx"}) {
        SCOPED_TRACE(name);
        const Bytes b = recognizer_kit::sample(name, "zip");
        ASSERT_GT(b.size(), 1000u);
        std::string log;
        EXPECT_TRUE(accepts(b, &log)) << log;
    }
}

TEST(ZipWholeCheck, BytesNoRecordReadsAreRefused) {
    struct Row {
        const char *name;
        const char *why;
    } rows[] = {
        {"comment-zeros.zip", "its comment does not read as text"},
        {"overlap.zip", "its members overlap"},
        {"twice.zip", "its members overlap"},
        {"samename.zip", "two members have the same name"},
        {"gap.zip", "bytes between its members that no record accounts for"},
        {"control-name.zip", "a member's name or comment does not read as text"},
        {"nul-comment.zip", "a member's name or comment does not read as text"},
        {"bad-utf8.zip", "a member's name or comment does not read as text"},
        {"long-extra.zip", "an extra field of its central directory runs past its block"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes b = recognizer_kit::sample(r.name, "zip");
        ASSERT_GT(b.size(), 1000u);
        std::string log;
        EXPECT_FALSE(accepts(b, &log));
        EXPECT_NE(log.find(std::string("refused: ") + r.why + "\n"), std::string::npos) << log;
    }
}

// An archive of many members, some MB packed, has its members read on several threads
// (where the machine has three cores or more): whole, it vouches; spoilt, the reason given
// is always that of the first spoilt member in the central directory's order, whichever
// thread meets which fault first.
TEST(ZipWholeCheck, ALargeArchiveNamesItsFirstSpoiltMember) {
    struct Row {
        const char *name;
        const char *why; // nullptr: it vouches
    } rows[] = {
        {"many.jar", nullptr},
        {"many-crc.jar", "a member's CRC or size does not match"},
        {"many-data.jar", "a member does not inflate"},
        {"many-both.jar", "a member's CRC or size does not match"},
        {"many-both2.jar", "a member does not inflate"},
        {"many-size.jar", "a member inflates to more than its size"},
        {"many-huge.jar", "its members inflate to more than a file of its size can"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes b = recognizer_kit::sample(r.name, "zip");
        ASSERT_GT(b.size(), 2000000u);
        for (int run = 0; run < 3; run++) {
            std::string log;
            EXPECT_EQ(accepts(b, &log), r.why == nullptr) << log;
            if (r.why != nullptr) {
                EXPECT_NE(log.find(std::string("refused: ") + r.why + "\n"), std::string::npos) << log;
            }
        }
    }
}
