// The byte ranges a whole-file check leaves unverified are kept sorted and merged, and
// never reach past the file's end, so that a cluster is judged against one list.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "evidence/check_copy.h"

namespace {

using spans = std::vector<std::pair<uint64_t, uint64_t>>;

spans left(const spans &given, const uint64_t size = 1000) {
    carve_check::copy_reader r(nullptr, size);
    for (const auto &s : given)
        r.leave_unverified(s.first, s.second);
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

} // namespace
