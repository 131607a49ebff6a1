// zip_check.cpp - the whole-file check of a guessed ZIP (carve_candidate_accepts) on an
// archive of many small deflated members, as a Java archive holds them.
//
// - BM_ZipCheck/made: `zip -r` of this machine's /usr/share/doc (some thousands of small
//   text members), made once in $TMPDIR;
// - BM_ZipCheck/given: the archive named by VTMV_BENCH_ZIP (skipped without it), for
//   example a JAR of a few tens of MB.
// Each reports whether the check vouched and the archive's size; the time is per check,
// the copy into the check's temporary file included.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "carve/candidate_check.h"

namespace {

std::vector<unsigned char> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> sample(const std::string &kind) {
    if (kind == "given") {
        const char *path = std::getenv("VTMV_BENCH_ZIP");
        return path != nullptr ? read_file(path) : std::vector<unsigned char>();
    }
    const std::string dir = std::filesystem::temp_directory_path() / "vtmv-bench-zip";
    std::filesystem::create_directories(dir);
    const std::string zip = dir + "/doc.zip";
    if (!std::filesystem::exists(zip) &&
        std::system(("cd /usr/share && zip -q -r '" + zip + ".part' doc && mv '" + zip + ".part' '" + zip + "'").c_str()) != 0)
        return {};
    return read_file(zip);
}

struct memory_source {
    const std::vector<unsigned char> *bytes;
    static bool give(void *context, file_piece_sink sink, void *sink_context) {
        const std::vector<unsigned char> &b = *((memory_source *)context)->bytes;
        for (size_t at = 0; at < b.size(); at += 65536) {
            const uint32_t n = (uint32_t)std::min<size_t>(65536, b.size() - at);
            if (!sink(sink_context, (const char *)b.data() + at, n))
                return false;
        }
        return true;
    }
};

void BM_ZipCheck(benchmark::State &state, const std::string &kind) {
    const std::vector<unsigned char> zip = sample(kind);
    if (zip.empty()) {
        state.SkipWithError(kind == "given" ? "VTMV_BENCH_ZIP names no archive" : "the archive could not be made");
        return;
    }
    memory_source source = {&zip};
    bool vouched = false;
    for (auto _ : state)
        vouched = carve_candidate_accepts(nullptr, zip.size(), &memory_source::give, &source);
    state.counters["vouched"] = vouched ? 1 : 0;
    state.counters["bytes"] = (double)zip.size();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)zip.size());
}

BENCHMARK_CAPTURE(BM_ZipCheck, made, std::string("made"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ZipCheck, given, std::string("given"))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
