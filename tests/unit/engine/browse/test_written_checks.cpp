// The checks of written files on their own thread: answers in the order asked, runs of
// written files handed to a check that answers many at once, files shorter than declared
// refused unasked, and a stop that leaves the refusals it causes marked as stopped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "browse/written_checks.h"

namespace {

// A file is whole when it begins with "whole"; a stop refuses everything.
std::atomic<bool> stop_now{false};
// Atomic because the checks add to these counts on their own thread while the test body resets and
// reads them.
std::atomic<size_t> largest_run{0};
std::atomic<size_t> files_asked{0};

bool stopped() { return stop_now.load(); }

// pread names its offset, so the descriptor's position neither matters nor moves. A file under
// five bytes gives a short read and is refused.
bool whole_bytes(const int fd) {
    char head[5] = {};
    return !stop_now && pread(fd, head, sizeof(head), 0) == (ssize_t)sizeof(head) &&
           std::string(head, sizeof(head)) == "whole";
}

bool check_one(void *, const uint64_t, candidate_source source, void *source_context) {
    files_asked++;
    std::string bytes;
    // The source may hand the file over in several pieces, so they are gathered before the first
    // five bytes are compared. Returning true asks for the next piece.
    source(source_context,
           [](void *c, const char *data, const uint32_t n) {
               ((std::string *)c)->append(data, n);
               return true;
           },
           &bytes);
    // The flag is read after the copy, so a stop raised while the source runs still refuses the
    // file.
    return !stop_now && bytes.compare(0, 5, "whole") == 0;
}

void check_many(void *, const size_t count, const uint64_t *sizes, const int *fds, bool *results) {
    size_t run = largest_run.load();
    // Raises the maximum without a lock. A failed exchange reloads run, so with count 5 and a
    // stored 3 the loop retries until 5 is stored or another thread has stored 5 or more.
    while (count > run && !largest_run.compare_exchange_weak(run, count)) {
    }
    for (size_t i = 0; i < count; i++) {
        // A size of 0 marks an entry to refuse without reading its descriptor, and it is not
        // counted as asked.
        if (sizes[i] != 0)
            files_asked++;
        results[i] = sizes[i] != 0 && whole_bytes(fds[i]);
    }
    usleep(2000); // the time a run's decodes take
}

class WrittenChecks : public ::testing::Test {
protected:
    void SetUp() override {
        stop_now = false;
        largest_run = 0;
        files_asked = 0;
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char dir[] = "/tmp/vtmv-written-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        // The files go first, since rmdir removes only an empty directory.
        for (const std::string &p : paths_)
            unlink(p.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const std::string &bytes) {
        // The name is the count of files so far, so it stays unique across both rounds of a test.
        const std::string path = dir_ + "/" + std::to_string(paths_.size());
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        paths_.push_back(path);
        return path;
    }

    std::string dir_;
    std::vector<std::string> paths_;
};

TEST_F(WrittenChecks, AnswersInTheOrderAskedOneAtATimeOrInRuns) {
    for (const bool runs : {false, true}) {
        candidate_check check;
        check.check = check_one;
        if (runs)
            check.files = check_many;
        files_asked = 0;
        written_checks later(check, stopped);
        std::vector<bool> want;
        for (int i = 0; i < 40; i++) {
            const std::string bytes = (i % 3 == 0 ? "spoilt" : "whole") + std::string(100 + i, 'x');
            // File 7 holds 5 + 107 = 112 bytes but declares 113. As 7 % 3 is 1 its bytes begin
            // with "whole", so only the length can refuse it.
            const uint64_t declared = i == 7 ? bytes.size() + 1 : bytes.size(); // 7 is cut short
            EXPECT_EQ(later.ask(dir_, write(bytes), bytes.size(), "file " + std::to_string(i), declared,
                                i == 5 ? "how" : nullptr),
                      (uint64_t)i);
            want.push_back(i % 3 != 0 && i != 7);
        }
        const std::vector<written_checks::answer> got = later.take(true);
        ASSERT_EQ(got.size(), want.size()) << runs;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].number, i) << runs;
            EXPECT_EQ(got[i].whole, want[i]) << runs << " " << i;
            EXPECT_FALSE(got[i].stopped);
            EXPECT_EQ(got[i].where, "file " + std::to_string(i));
        }
        EXPECT_STREQ(got[5].detail, "how");
        EXPECT_EQ(got[6].detail, nullptr);
        EXPECT_EQ(got[7].declared, got[7].written + 1);
        EXPECT_EQ(files_asked.load(), 39u) << "the file cut short is not asked";
        // Answers are handed over once: the earlier take emptied the list.
        EXPECT_TRUE(later.take(false).empty());
    }
    // Only the second round uses check_many. Its pause lets further files queue up behind the run
    // being checked.
    EXPECT_GT(largest_run.load(), 1u) << "files written meanwhile are checked as one run";
}

TEST_F(WrittenChecks, AStopMarksTheRefusalsItCauses) {
    candidate_check check;
    check.check = check_one;
    check.files = check_many;
    written_checks later(check, stopped);
    const std::string whole = write("whole file");
    const std::string spoilt = write("spoilt file");
    later.ask(dir_, spoilt, 11, "spoilt", 11);
    // Taken before the stop is raised, so this refusal can only come from the bytes.
    const std::vector<written_checks::answer> before = later.take(true);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_FALSE(before[0].whole);
    EXPECT_FALSE(before[0].stopped) << "refused by its bytes, not by a stop";
    stop_now = true;
    later.ask(dir_, whole, 10, "whole", 10);
    const std::vector<written_checks::answer> got = later.take(true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].whole);
    EXPECT_TRUE(got[0].stopped);
}

} // namespace
