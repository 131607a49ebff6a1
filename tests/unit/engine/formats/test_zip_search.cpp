// ZIP archives in a real search: what zip (plain, zip64, into a pipe), fastjar and python
// write in the member orders of OpenDocument, EPUB and Office files, between random filler
// on one image, comes back whole with its extension, newest entry time and bytes.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(ZipSearch, SamplesBetweenRandomFillerComeBack) {
    const int32_t t = 1600000000; // every member's time
    expect_samples_found("zip",
                         {
                             {"plain.zip", "zip", true, t},
                             {"zip64.zip", "zip", true, t},
                             {"stream.zip", "zip", true, t},
                             {"stdin.zip", "zip", true, t},
                             {"stored.zip", "zip", true, t},
                             {"piped.zip", "zip", true, t},
                             {"app.jar", "zip", true, t},
                             {"text.odt", "odt", true, t},
                             {"book.epub", "epub", true, t},
                             {"report.docx", "docx", true, t},
                             {"sheet.xlsx", "xlsx", true, t},
                             {"slides.pptx", "pptx", true, t},
                         },
                         {"zip", "doc", "gz", "pdf", "jpg", "png"});
}

} // namespace
