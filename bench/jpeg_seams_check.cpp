// jpeg_seams_check.cpp - the JPEG check's verdict on many files, for bench/jpeg_seams.py:
// VTMV_JPEG_LIST names a file of paths, one a line; BM_JpegVerdicts checks each once as the
// service does (the decode of every scan, then the walk of its segments and coded data) and
// prints "<0|1>\t<path>\t<why>" to standard output (1: it vouches), and
// BM_JpegDecode times the decodes of them all, its rate in bytes a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "evidence/check_copy.h"
#include "evidence/check_jpeg.h"

namespace {

std::vector<std::string> listed() {
    std::vector<std::string> paths;
    const char *list = std::getenv("VTMV_JPEG_LIST");
    if (list == nullptr)
        return paths;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            paths.push_back(line);
    return paths;
}

// walked: the walk of its segments and coded data too, once it decodes whole.
bool decoded(const std::string &path, uint64_t &size, std::string &why, const bool walked) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = "cannot be opened";
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    size = (uint64_t)std::ftell(f);
    bool whole = carve_check::decode_copy(f, size, why);
    if (whole && walked) {
        carve_check::copy_reader r(f, size);
        const char *walk_why = "";
        whole = carve_check::jpeg_whole(r, &walk_why);
        if (!whole)
            why = walk_why;
    }
    std::fclose(f);
    return whole;
}

void BM_JpegVerdicts(benchmark::State &state) {
    const std::vector<std::string> paths = listed();
    for (auto _ : state) {
        for (const std::string &p : paths) {
            uint64_t size = 0;
            std::string why;
            const bool whole = decoded(p, size, why, true);
            std::printf("%d\t%s\t%s\n", whole ? 1 : 0, p.c_str(), why.c_str());
        }
        std::fflush(stdout);
    }
}
BENCHMARK(BM_JpegVerdicts)->Iterations(1);

void BM_JpegDecode(benchmark::State &state) {
    const std::vector<std::string> paths = listed();
    uint64_t bytes = 0;
    for (auto _ : state)
        for (const std::string &p : paths) {
            uint64_t size = 0;
            std::string why;
            benchmark::DoNotOptimize(decoded(p, size, why, false));
            bytes += size;
        }
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond);

} // namespace
