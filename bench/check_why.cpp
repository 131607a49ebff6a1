// check_why.cpp - each file's whole-file check, as the undelete runs it on a copy, with its
// verdict, what refused it and the byte ranges it left unverified, for the card benchmarks'
// files counted as failed though whole: VTMV_CHECK_LIST names a file of paths, one a line;
// BM_CheckWhy runs the check of each path's kind (told by its extension) once and prints
// "<0|1>\t<path>\t<why>\t<unverified ranges>" to standard output (1: it vouches).
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "evidence/check_copy.h"

namespace {

using check = bool (*)(carve_check::copy_reader &, const char **);

check check_of(std::string path) {
    const size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char &c : ext)
        c = (char)std::tolower((unsigned char)c);
    if (ext == "jpg" || ext == "jpeg" || ext == "thm")
        return carve_check::jpeg_whole;
    if (ext == "png")
        return carve_check::png_whole;
    if (ext == "zip")
        return carve_check::zip_whole;
    if (ext == "pdf")
        return carve_check::pdf_whole;
    if (ext == "gif")
        return carve_check::gif_whole;
    if (ext == "mp4" || ext == "mov")
        return carve_check::mp4_whole;
    if (ext == "ogg")
        return carve_check::ogg_whole;
    if (ext == "flac")
        return carve_check::flac_whole;
    if (ext == "mp3")
        return carve_check::mp3_whole;
    return nullptr;
}

void BM_CheckWhy(benchmark::State &state) {
    std::vector<std::string> paths;
    if (const char *list = std::getenv("VTMV_CHECK_LIST")) {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                paths.push_back(line);
    }
    for (auto _ : state) {
        for (const std::string &p : paths) {
            const check c = check_of(p);
            FILE *f = c != nullptr ? std::fopen(p.c_str(), "rb") : nullptr;
            if (f == nullptr) {
                std::printf("-\t%s\t%s\t\n", p.c_str(), c == nullptr ? "no check for its kind" : "cannot be opened");
                continue;
            }
            std::fseek(f, 0, SEEK_END);
            carve_check::copy_reader r(f, (uint64_t)std::ftell(f));
            const char *why = nullptr;
            const bool whole = c(r, &why);
            std::string ranges;
            for (const auto &u : r.unverified)
                ranges += (ranges.empty() ? "" : ",") + std::to_string(u.first) + "-" + std::to_string(u.second - 1);
            std::printf("%d\t%s\t%s\t%s\n", whole ? 1 : 0, p.c_str(), why != nullptr ? why : "", ranges.c_str());
            std::fclose(f);
        }
        std::fflush(stdout);
    }
}
BENCHMARK(BM_CheckWhy)->Iterations(1);

} // namespace
