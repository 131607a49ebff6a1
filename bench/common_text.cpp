// common_text.cpp - the foundation library's text work on the sizes the service meets:
// Base64 of file previews (4 MiB, and the 20 MiB preview buffer), UTF-8 conversion of
// long names and listings, and the small string helpers.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Base64.h"
#include "StringFacility.h"
#include "alloc_count.h"

using velto::common::Base64;
using velto::common::StringFacility;

namespace {

std::vector<unsigned char> random_bytes(size_t n)
{
    std::vector<unsigned char> v(n);
    std::mt19937 rng(99);
    for (auto &c : v)
        c = (unsigned char)rng();
    return v;
}

void BM_Base64Encode(benchmark::State &state)
{
    const std::vector<unsigned char> data = random_bytes((size_t)state.range(0));
    uint64_t allocs = 0;
    for (auto _ : state) {
        const uint64_t before = allocation_count();
        std::string text = Base64::encode(data.data(), (uint32_t)data.size());
        allocs += allocation_count() - before;
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["allocs/call"] = (double)allocs / (double)state.iterations();
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(4 << 20)->Arg(20971520)->Unit(benchmark::kMillisecond);

// Decoding into a 64 KiB buffer, piece by piece, as a reader of a long text would.
void BM_Base64DecodePieces(benchmark::State &state)
{
    const std::vector<unsigned char> data = random_bytes((size_t)state.range(0));
    const std::string text = Base64::encode(data.data(), (uint32_t)data.size());
    std::vector<unsigned char> out(65536);
    for (auto _ : state) {
        uint32_t position = 0;
        int rc;
        do {
            uint32_t written = 0;
            rc = Base64::decode(text, position, out.data(), (uint32_t)out.size(), written);
            benchmark::DoNotOptimize(written);
        } while (rc == Base64::RESULT_CONTINUE);
        if (rc != Base64::RESULT_OK)
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64DecodePieces)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// Code points of one to four UTF-8 bytes each, mixed as in names of many languages.
std::vector<uint32_t> mixed_code_points(size_t n)
{
    static const uint32_t samples[] = {'a', 'Z', '0', 0xE9, 0x3B1, 0x4E2D, 0x65E5, 0x1F600};
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = samples[(i * 7 + i / 3) % 8];
    return v;
}

// The result is gathered in a local buffer and appended in pieces of about 2 KiB, so the
// allocations grow with the log of the length, not with the characters.
void BM_UnicodeToUtf8(benchmark::State &state)
{
    const std::vector<uint32_t> cps = mixed_code_points((size_t)state.range(0));
    uint64_t allocs = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const uint64_t before = allocation_count();
        std::string text = StringFacility::transformFromUnicodeToUtf8(cps);
        allocs += allocation_count() - before;
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["allocs/call"] = (double)allocs / (double)state.iterations();
    state.counters["utf8_bytes"] = (double)bytes;
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UnicodeToUtf8)->RangeMultiplier(16)->Range(256, 1 << 20)->Complexity(benchmark::oN);

void BM_Utf8ToUnicode(benchmark::State &state)
{
    const std::string text =
        StringFacility::transformFromUnicodeToUtf8(mixed_code_points((size_t)state.range(0)));
    for (auto _ : state) {
        uint32_t invalid = 0;
        std::vector<uint32_t> cps = StringFacility::transformFromUtf8ToUnicode(
            (const uint8_t *)text.data(), (uint32_t)text.size(), invalid);
        benchmark::DoNotOptimize(cps.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_Utf8ToUnicode)->Arg(1 << 20);

void BM_WashUtf8(benchmark::State &state)
{
    std::string text =
        StringFacility::transformFromUnicodeToUtf8(mixed_code_points((size_t)state.range(0)));
    text[text.size() / 2] = (char)0xFF; // one broken byte in the middle
    for (auto _ : state) {
        std::string washed = StringFacility::washUtf8(text);
        benchmark::DoNotOptimize(washed.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_WashUtf8)->Arg(1 << 16);

// A listing line: trim, split and a whole-text regular-expression match.
void BM_TrimSplitMatch(benchmark::State &state)
{
    const std::string line = "  \tC:\\Users\\someone\\Documents\\Report 2024.docx,deleted,4096 \r\n";
    std::vector<std::string> parts;
    for (auto _ : state) {
        std::string text = line;
        StringFacility::trim(text, StringFacility::WHITESPACE);
        StringFacility::split(text, parts, ",");
        bool m = StringFacility::match(parts[0], ".*REPORT .*\\.DOCX", true);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_TrimSplitMatch);

} // namespace
