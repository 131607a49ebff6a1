// The compound-document, gzip, PDF and PostScript recognisers in a real search: the
// samples that the Debian tools make (gsf, gzip, tar, ghostscript, qpdf), between random
// filler on one image, come back with their extension, name, time and bytes.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(DocumentsSearch, SamplesBetweenRandomFillerComeBack) {
    const std::string word = "Annualreport_Budget_2010.doc";
    expect_samples_found("documents",
                         {
                             {"report.doc", "doc", true, 0, word},
                             {"thumbs.db", "db"},
                             {"sheet.xls", "xls"},
                             {"print.pdf", "pdf"},
                             {"linear.pdf", "pdf"},
                             {"print.ps", "ps"},
                             {"text.gz", "gz", false},
                             {"archive.tar.gz", "tar.gz", false},
                             {"posix.tar.gz", "gz", false},
                             {"print.eps", "eps", false},
                             {"report.doc", "doc", true, 0, word}, // the same name: recovery tells them apart
                         },
                         {"doc", "gz", "pdf", "ps", "tar", "zip", "jpg", "png"});
}

} // namespace
