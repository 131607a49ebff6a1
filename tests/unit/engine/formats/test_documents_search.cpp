// The compound-document, gzip, PDF and PostScript recognisers in a real search: the
// samples that the Debian tools make (gsf, gzip, tar, ghostscript, qpdf), between random
// filler on one image, come back with their extension, name, time and bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "carvekit.h"
#include "fixtures.h"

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

std::vector<uint8_t> sample(const std::string &name) {
    std::ifstream in(documents_dir() + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DocumentsSearch, SamplesBetweenRandomFillerComeBack) {
    const struct {
        const char *file, *extension;
        const char *name; // NULL: numbered, "file<n>.<extension>"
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
    struct Placed {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Placed> placed;
    std::vector<carvekit_piece> pieces;
    uint64_t at = 0x8000;
    for (const auto &s : samples) {
        Placed p{at, sample(s.file)};
        ASSERT_GT(p.bytes.size(), 1000u) << s.file;
        pieces.push_back({at, p.bytes});
        at = (at + p.bytes.size() + 511) / 512 * 512 + 0x3000; // 12 KiB of filler between
        placed.push_back(p);
    }
    const std::vector<uint8_t> image = carvekit_image(at + 0x10000, pieces);
    std::vector<int> formats;
    for (const char *extension : {"doc", "gz", "pdf", "ps", "tar", "zip", "jpg", "png"}) {
        const int number = carvekit_format(extension);
        ASSERT_GE(number, 0) << extension;
        formats.push_back(number);
    }
    const carvekit_result r = carvekit_search(image, formats);
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files)
        found[f.offset] = &f;
    EXPECT_EQ(r.files.size(), placed.size());
    for (size_t k = 0; k < placed.size(); k++) {
        const Placed &p = placed[k];
        SCOPED_TRACE(samples[k].file);
        ASSERT_TRUE(found.count(p.offset)) << "not found at " << p.offset;
        const carvekit_found &f = *found[p.offset];
        EXPECT_EQ(f.extension, samples[k].extension);
        if (samples[k].name != nullptr) {
            EXPECT_EQ(f.name, samples[k].name);
        } else {
            EXPECT_EQ(f.name.rfind("file", 0), 0u) << f.name;
            EXPECT_EQ(f.name.substr(f.name.size() - f.extension.size() - 1), "." + f.extension) << f.name;
        }
        if (samples[k].extension == std::string("gz") || samples[k].extension == std::string("tar.gz")) {
            const int32_t mtime = static_cast<int32_t>(p.bytes[4] | (p.bytes[5] << 8) | (p.bytes[6] << 16) |
                                                       (static_cast<uint32_t>(p.bytes[7]) << 24));
            EXPECT_EQ(f.time, mtime);
        }
        if (samples[k].exact) {
            EXPECT_EQ(f.size, p.bytes.size());
            EXPECT_TRUE(f.bytes == p.bytes);
        } else {
            // Kept whole, with the filler up to the next sample's header after it.
            ASSERT_GE(f.bytes.size(), p.bytes.size());
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), f.bytes.begin()));
            if (k + 1 < placed.size()) {
                EXPECT_EQ(f.offset + f.size, placed[k + 1].offset);
            }
        }
    }
}

} // namespace
