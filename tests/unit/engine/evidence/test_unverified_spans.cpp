// The byte ranges a whole-file check leaves unverified are kept sorted and merged, and
// never reach past the file's end, so that a cluster is judged against one list; each
// range is named in the log's lines by what the check found there.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/not_whole.h"
#include "evidence/check_copy.h"

namespace {

using spans = std::vector<std::pair<uint64_t, uint64_t>>;

spans left(const spans &given, const uint64_t size = 1000) {
    carve_check::copy_reader r(nullptr, size);
    for (const auto &s : given)
        r.leave_unverified(s.first, s.second, "a comment");
    return r.unverified;
}

TEST(UnverifiedSpans, SortedMergedAndWithinTheFile) {
    const struct {
        spans given, kept;
    } cases[] = {
        {{}, {}},
        {{{10, 20}}, {{10, 20}}},
        {{{30, 40}, {10, 20}}, {{10, 20}, {30, 40}}},
        {{{10, 20}, {20, 30}}, {{10, 30}}},                    // touching
        {{{10, 20}, {15, 25}, {5, 12}}, {{5, 25}}},            // overlapping either side
        {{{10, 20}, {30, 40}, {50, 60}, {15, 55}}, {{10, 60}}}, // one over several
        {{{10, 20}, {12, 18}}, {{10, 20}}},                    // inside another
        {{{20, 20}, {30, 10}}, {}},                            // empty or reversed
        {{{900, 5000}}, {{900, 1000}}},                        // past the end
        {{{1000, 1200}}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(left(c.given), c.kept);
}

// A range holds the names of what was left in it, each once; a range that no cluster lies
// in wholly is dropped with its names.
TEST(UnverifiedSpans, EachRangeIsNamedByWhatItHolds) {
    carve_check::copy_reader r(nullptr, 1000);
    r.leave_unverified(10, 20, "a comment");
    r.leave_unverified(20, 30, "the archive's comment");
    r.leave_unverified(25, 28, "a comment");
    r.leave_unverified(100, 150, "a comment");
    r.leave_unverified(150, 200, "a comment");
    r.leave_unverified(300, 400, nullptr);
    r.leave_unverified(500, 600, "a tag's text");
    r.leave_unverified(600, 700, "an ID3v1 tag");
    r.leave_unverified(650, 660, "padding");
    EXPECT_EQ(unverified_text(r.unverified, 1000),
              "bytes 10-29 in a comment and the archive's comment, 100-199 in a comment, 300-399, "
              "500-699 in a tag's text; an ID3v1 tag and padding not verified");
    EXPECT_EQ(unverified_text(holding_whole_clusters(r.unverified, 50, 1000), 1000),
              "bytes 100-199 in a comment, 300-399, 500-699 in a tag's text; an ID3v1 tag and padding not verified");
    r.unverified.clear();
    EXPECT_EQ(unverified_text(r.unverified, 1000), "bytes 0-999 not verified");
}

} // namespace
