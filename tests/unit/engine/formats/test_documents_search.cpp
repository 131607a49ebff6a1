// The compound-document, gzip, PDF and PostScript recognisers in a real search: the
// samples that the Debian tools make (gsf, gzip, tar, ghostscript, qpdf), between random
// filler on one image, come back with their extension, name, time and bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// The folder of the samples, made once (under a lock, as tests run in parallel) by
// tests/fixtures/documents/make_documents.sh into the fixture folder.
std::string documents_dir() {
    std::string base = fixtures_dir();
    if (base.empty())
        base = "/tmp";
    const std::string dir = base + "/documents";
    const std::string stamp = dir + "/.made";
    const int lock = open((base + "/documents.lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    if (access(stamp.c_str(), F_OK) != 0) {
        const char *source = getenv("VTMV_SOURCE_DIR");
        const std::string script =
            std::string(source != nullptr ? source : ".") + "/tests/fixtures/documents/make_documents.sh";
        const std::string command = "bash '" + script + "' '" + dir + "' >/dev/null 2>&1 && touch '" + stamp + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "making the document samples failed: " << command;
    }
    if (lock >= 0)
        close(lock);
    return dir;
}

TEST(DocumentsSearch, SamplesBetweenRandomFillerComeBack) {
    const struct {
        const char *file, *extension;
        const char *name; // the recorded name, or NULL: numbered, not looked at
        bool exact;       // false: the format has no end of its own and runs to the next header
    } samples[] = {
        {"report.doc", "doc", "Annualreport_Budget_2010.doc", true},
        {"thumbs.db", "db", nullptr, true},
        {"sheet.xls", "xls", nullptr, true},
        {"print.pdf", "pdf", nullptr, true},
        {"linear.pdf", "pdf", nullptr, true},
        {"print.ps", "ps", nullptr, true},
        {"text.gz", "gz", nullptr, false},
        {"archive.tar.gz", "tar.gz", nullptr, false},
        {"posix.tar.gz", "gz", nullptr, false},
        {"print.eps", "eps", nullptr, false},
        {"report.doc", "doc", "Annualreport_Budget_2010.doc", true}, // the same name: recovery tells them apart
    };
    std::vector<SearchSample> placed;
    for (const auto &s : samples) {
        SearchSample p{.what = s.file, .bytes = read_file(documents_dir() + "/" + s.file), .extension = s.extension,
                       .exact = s.exact, .name = s.name != nullptr ? s.name : ""};
        // A gzip member's time is its MTIME field.
        if (p.extension == "gz" || p.extension == "tar.gz")
            p.time = static_cast<int32_t>(p.bytes[4] | (p.bytes[5] << 8) | (p.bytes[6] << 16) |
                                          (static_cast<uint32_t>(p.bytes[7]) << 24));
        placed.push_back(p);
    }
    search_samples(placed, {"doc", "gz", "pdf", "ps", "tar", "zip", "jpg", "png"});
}

} // namespace
