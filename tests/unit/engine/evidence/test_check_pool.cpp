// The whole-file checks' running: the program's worker threads are made once and kept from
// one run of checks to the next, the decodes at work hold the memory bound together, and
// the photos of today's cameras (50 megapixels, baseline or progressive) are vouched for.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "carve/candidate_check.h"
#include "core/work_pool.h"
#include "formats/recognizer_kit.h"
#include "logcapture.h"

using recognizer_kit::Bytes;

// Named apart: the test files of a unity batch share their file-local names.
namespace check_pool_test {

// The threads of the process now.
std::set<long> threads_now() {
    std::set<long> ids;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return ids;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ids.insert(std::atol(e->d_name));
    closedir(d);
    return ids;
}

// A candidate given in clusters from memory; each time it is read, it notes the threads
// the process has at that moment (the checks of the run are at work then).
struct Given {
    const Bytes *bytes;
    std::set<long> *seen;
    std::mutex *m;

    static bool give(void *context, file_piece_sink sink, void *sink_context) {
        Given *g = (Given *)context;
        {
            const std::set<long> now = threads_now();
            std::lock_guard<std::mutex> lock(*g->m);
            g->seen->insert(now.begin(), now.end());
        }
        for (size_t done = 0; done < g->bytes->size();) {
            const uint32_t n = (uint32_t)std::min<size_t>(4096, g->bytes->size() - done);
            if (!sink(sink_context, (const char *)g->bytes->data() + done, n))
                return false;
            done += n;
        }
        return true;
    }
};

// The answers of one run of checks over files.
std::vector<bool> pool_run_of(const std::vector<Bytes> &files, std::set<long> &seen, std::mutex &m) {
    std::vector<Given> given;
    for (const Bytes &b : files)
        given.push_back({&b, &seen, &m});
    std::vector<uint64_t> sizes;
    std::vector<void *> contexts;
    for (Given &g : given) {
        sizes.push_back(g.bytes->size());
        contexts.push_back(&g);
    }
    std::vector<candidate_source> sources(files.size(), &Given::give);
    std::unique_ptr<bool[]> got(new bool[files.size()]());
    carve_candidate_accepts_many(nullptr, files.size(), sizes.data(), sources.data(), contexts.data(), got.get());
    return std::vector<bool>(got.get(), got.get() + files.size());
}

bool pool_alone(const Bytes &b, std::set<long> &seen, std::mutex &m) {
    Given g = {&b, &seen, &m};
    return carve_candidate_accepts(nullptr, b.size(), &Given::give, &g);
}

// One folder a process for the files the tools make (tests run side by side, in this build
// and others, over the one temporary folder); it goes when the process ends.
struct pool_folder {
    const std::string path = ::testing::TempDir() + "/pool-made-" + std::to_string(getpid());
    pool_folder() { std::system(("mkdir -p '" + path + "'").c_str()); }
    ~pool_folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};
const std::string &pool_dir() {
    static const pool_folder folder;
    return folder.path;
}

// The output of a shell command run in the process's folder, read from out there.
Bytes pool_made_by(const std::string &command, const std::string &out) {
    const std::string line = "cd '" + pool_dir() + "' && " + command;
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return recognizer_kit::read_file(pool_dir() + "/" + out);
}

} // namespace check_pool_test

using namespace check_pool_test;

TEST(CheckPool, RunsOfChecksUseTheThreadsOfTheRunsBefore) {
    // JPEGs (decoded on the workers in a run, and beside the copy when alone), a PNG, a ZIP
    // and a JPEG of more than a megabyte, whose walk runs beside the format's file check.
    const std::vector<Bytes> files = {
        recognizer_kit::sample("photo-baseline.jpg", "pictures"),
        recognizer_kit::sample("photo-progressive.jpg", "pictures"),
        recognizer_kit::sample("picture.png", "pictures"),
        recognizer_kit::sample("plain.zip", "zip"),
        pool_made_by("convert -seed 4 -size 300x200 plasma:fractal -resize 1600x1200! +noise Gaussian "
                "-quality 97 pool-large.jpg",
                "pool-large.jpg"),
    };
    ASSERT_GT(files.back().size(), 1u << 20);
    std::mutex m;
    std::set<long> first, later;
    // The first round makes whatever threads the checks need.
    const std::vector<bool> answers = pool_run_of(files, first, m);
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_TRUE(answers[i]) << i;
        EXPECT_TRUE(pool_alone(files[i], first, m)) << i;
    }
    const size_t made = work_pool::threads_made();
    for (int round = 0; round < 4; round++) {
        EXPECT_EQ(pool_run_of(files, later, m), answers) << round;
        for (const Bytes &f : files)
            EXPECT_TRUE(pool_alone(f, later, m));
    }
    std::set<long> fresh;
    std::set_difference(later.begin(), later.end(), first.begin(), first.end(), std::inserter(fresh, fresh.end()));
    EXPECT_TRUE(fresh.empty()) << fresh.size() << " threads started after the first round";
    EXPECT_EQ(work_pool::threads_made(), made);
}

TEST(CheckPool, ChargedTasksHoldTheBoundTogetherAndALargerOneRunsAlone) {
    std::mutex m;
    uint64_t held = 0, most = 0;
    bool large_with_others = false;
    std::atomic<int> ran{0};
    auto task = [&](const uint64_t charge) {
        return [&, charge] {
            {
                std::lock_guard<std::mutex> lock(m);
                held += charge;
                most = std::max(most, held);
                if (charge > work_pool::CHARGE_BOUND && held != charge)
                    large_with_others = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            {
                std::lock_guard<std::mutex> lock(m);
                held -= charge;
            }
            ran++;
        };
    };
    const uint64_t third = work_pool::CHARGE_BOUND / 3;
    {
        work_pool::group g;
        for (int i = 0; i < 24; i++) {
            const uint64_t charge = i % 8 == 4 ? 5 * work_pool::CHARGE_BOUND : third;
            work_pool::run(g, task(charge), charge);
            work_pool::run(g, task(0)); // uncharged tasks are not held back
        }
        work_pool::wait(g);
    }
    EXPECT_EQ(ran.load(), 48);
    EXPECT_FALSE(large_with_others);
    EXPECT_EQ(most, 5 * work_pool::CHARGE_BOUND);
    EXPECT_EQ(held, 0u);
}

TEST(CheckPool, FiftyMegapixelPhotosAreVouchedBaselineAndProgressive) {
    // A camera's 50-megapixel 4:2:0 photo: a baseline picture decodes a row of blocks at a
    // time; a progressive one holds about 150 MB of coefficients.
    pool_made_by("convert -seed 5 -size 820x615 plasma:fractal +noise Gaussian -resize 8200x6150! ppm:pool-50mp.ppm",
            "pool-50mp.ppm");
    struct photo {
        const char *name;
        Bytes bytes;
    };
    const photo photos[] = {
        {"baseline", pool_made_by("cjpeg -quality 85 pool-50mp.ppm > pool-50mp-base.jpg", "pool-50mp-base.jpg")},
        {"progressive", pool_made_by("cjpeg -quality 85 -progressive pool-50mp.ppm > pool-50mp-prog.jpg && rm pool-50mp.ppm",
                                "pool-50mp-prog.jpg")},
    };
    const Bytes small = recognizer_kit::sample("photo-progressive.jpg", "pictures");
    std::mutex m;
    std::set<long> seen;
    for (const photo &p : photos) {
        SCOPED_TRACE(p.name);
        ASSERT_GT(p.bytes.size(), 1u << 20);
        LogCapture capture;
        EXPECT_TRUE(pool_alone(p.bytes, seen, m)) << capture.text();
        // In a run, beside pictures that are decoded at once.
        const std::vector<bool> got = pool_run_of({small, p.bytes, small}, seen, m);
        EXPECT_EQ(got, std::vector<bool>({true, true, true})) << capture.text();
        // Cut short, it is refused: the decode reads it to its end.
        const Bytes cut(p.bytes.begin(), p.bytes.end() - 4096);
        EXPECT_FALSE(pool_alone(cut, seen, m));
    }
}
