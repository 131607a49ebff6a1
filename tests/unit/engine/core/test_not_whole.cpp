// The line that names a file a copy could not write whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/not_whole.h"

namespace {

// The reporter is a plain function without a context argument, so what it receives has to be kept
// in a global.
std::vector<std::string> lines;
// Stores a copy, so the reported line need not outlive the call.
void keep(const char *line) { lines.push_back(line); }

TEST(NotWhole, NamesPathBytesAndWhy) {
    char buffer[256];
    // The reason picks the extra argument that is printed: the owner's path for a cluster owned by
    // another file, the detail text for a read error. The argument that is not used may be null.
    EXPECT_STREQ(not_whole_text(buffer, sizeof(buffer), "/t/DCIM/IMG_1.JPG", 4096, 10000,
                                NOT_WHOLE_OWNED, "/t/DCIM/IMG_2.JPG", nullptr),
                 "Not written whole: /t/DCIM/IMG_1.JPG (4096 of 10000 bytes): a cluster of it "
                 "belongs to /t/DCIM/IMG_2.JPG.");
    EXPECT_STREQ(not_whole_text(buffer, sizeof(buffer), "DCIM/A.TXT", 0, 7, NOT_WHOLE_READ_ERROR,
                                nullptr, "cluster 9"),
                 "Not written whole: DCIM/A.TXT (0 of 7 bytes): a read error, cluster 9.");
    // A line longer than the buffer is cut, never overrun.
    char small[16];
    // Fifteen characters and the terminator fill the 16 bytes.
    EXPECT_EQ(std::string(not_whole_text(small, sizeof(small), "x", 1, 2, NOT_WHOLE_LOOP,
                                         nullptr, nullptr)).size(), 15u);
}

TEST(NotWhole, GoesToTheReporterUntilItIsDropped) {
    // The vector is shared by the process, so old lines are cleared before counting.
    lines.clear();
    set_not_whole_reporter(keep);
    report_not_whole("a.bin", 1, 2, NOT_WHOLE_TARGET_FULL);
    // A null reporter switches reporting off; the report for b.bin must then pass without a call
    // or a crash.
    set_not_whole_reporter(nullptr);
    report_not_whole("b.bin", 1, 2, NOT_WHOLE_TARGET_FULL);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Not written whole: a.bin (1 of 2 bytes): the target is full.");
}

} // namespace
