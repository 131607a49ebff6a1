// engine_core.cpp - the engine's hot helpers: the log filter, the list sort and the
// file-system probes run on every sector the carving loop reads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "table/analyse.h"
#include "disk/fnctdsk.h"
#include "core/list_sort.h"
#include "core/log.h"
#include "memdisk.h"
#include "table/partnone.h"

namespace {

// A filtered message: the level bit is not in the mask, so only the mask is tested.
void BM_LogRedirectFiltered(benchmark::State &state)
{
    int err = 0;
    FILE *f = log_open("/dev/null", 1, &err);
    const unsigned int old = log_set_levels(LOG_LEVELS_DEFAULT);
    const uint64_t before = allocation_count();
    uint32_t i = 0;
    for (auto _ : state) {
        int n = log_debug("sector %u of %s: %llx\n", i, "hd", (unsigned long long)i * 512);
        i++;
        benchmark::DoNotOptimize(n);
    }
    state.counters["allocs"] = (double)(allocation_count() - before);
    log_set_levels(old);
    if (f != nullptr)
        log_close();
}
BENCHMARK(BM_LogRedirectFiltered);

// The same message at a level that is written (to /dev/null), for comparison.
void BM_LogRedirectWritten(benchmark::State &state)
{
    int err = 0;
    FILE *f = log_open("/dev/null", 1, &err);
    if (f == nullptr) {
        state.SkipWithError("cannot open /dev/null as the log");
        return;
    }
    const unsigned int old = log_set_levels(LOG_LEVELS_DEFAULT);
    uint32_t i = 0;
    for (auto _ : state) {
        int n = log_info("sector %u of %s: %llx\n", i, "hd", (unsigned long long)i * 512);
        i++;
        benchmark::DoNotOptimize(n);
    }
    log_set_levels(old);
    log_close();
}
BENCHMARK(BM_LogRedirectWritten);

struct SortRecord {
    mv_list_head link;
    uint32_t key;
};

uint64_t sort_compares = 0;

int compare_records(const mv_list_head *a, const mv_list_head *b)
{
    sort_compares++;
    const SortRecord *ra = mv_list_entry(const_cast<mv_list_head *>(a), SortRecord, link);
    const SortRecord *rb = mv_list_entry(const_cast<mv_list_head *>(b), SortRecord, link);
    return ra->key < rb->key ? -1 : ra->key > rb->key ? 1 : 0;
}

// Sorting n records in random order; reports the allocations made by the sorts, the
// comparisons per n·log2(n) (flat when the work is n·log n, whatever the memory does to
// the time) and the fitted complexity.
void BM_ListSortRandom(benchmark::State &state)
{
    const size_t n = (size_t)state.range(0);
    std::vector<SortRecord> records(n);
    std::vector<uint32_t> keys(n);
    std::mt19937 rng(12345);
    for (auto &k : keys)
        k = rng();
    uint64_t allocs = 0;
    sort_compares = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MV_LIST_HEAD(head);
        for (size_t i = 0; i < n; i++) {
            records[i].key = keys[i];
            mv_list_add_tail(&records[i].link, &head);
        }
        const uint64_t before = allocation_count();
        state.ResumeTiming();
        mv_list_sort(&head, compare_records);
        state.PauseTiming();
        allocs += allocation_count() - before;
        // The result must be in order; a broken sort makes the benchmark fail.
        uint32_t last = 0;
        for (mv_list_head *p = head.next; p != &head; p = p->next) {
            const uint32_t k = mv_list_entry(p, SortRecord, link)->key;
            if (k < last) {
                state.SkipWithError("list not sorted");
                break;
            }
            last = k;
        }
        state.ResumeTiming();
    }
    state.counters["allocs"] = (double)allocs;
    state.counters["cmp/nlog2n"] =
        (double)sort_compares / (double)state.iterations() / ((double)n * std::log2((double)n));
    state.SetComplexityN((int64_t)n);
}
BENCHMARK(BM_ListSortRandom)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oNLogN);

// An already sorted list (the partition lists are often nearly in order).
void BM_ListSortSorted(benchmark::State &state)
{
    const size_t n = (size_t)state.range(0);
    std::vector<SortRecord> records(n);
    for (size_t i = 0; i < n; i++)
        records[i].key = (uint32_t)i;
    MV_LIST_HEAD(head);
    for (size_t i = 0; i < n; i++)
        mv_list_add_tail(&records[i].link, &head);
    for (auto _ : state)
        mv_list_sort(&head, compare_records);
    state.SetComplexityN((int64_t)n);
}
BENCHMARK(BM_ListSortSorted)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oNLogN);

// The probes the carving loop runs on every block: search_type_0 (FAT, exFAT, HPFS, NTFS
// boot sectors) and search_type_2 (HFS family at +1024).  Argument 0: zero-filled
// blocks, 1: random bytes, 2: random bytes ending with the 0x55AA signature, so that the
// boot-sector recognisers look further.
std::vector<unsigned char> probe_block(int kind)
{
    std::vector<unsigned char> b(4096, 0);
    if (kind != 0) {
        std::mt19937 rng(7);
        for (auto &c : b)
            c = (unsigned char)rng();
    }
    if (kind == 2) {
        b[510] = 0x55;
        b[511] = 0xAA;
    }
    return b;
}

void BM_SearchType0(benchmark::State &state)
{
    std::vector<unsigned char> block = probe_block((int)state.range(0));
    disk_t *disk = memdisk_new(block, 512);
    partition_t *partition = partition_new(&arch_none);
    int found = 0;
    for (auto _ : state) {
        partition_reset(partition, &arch_none);
        found += search_type_0(block.data(), disk, partition, 0, 0);
    }
    state.counters["found"] = found;
    state.SetBytesProcessed((int64_t)state.iterations() * 512);
    free(partition);
    disk->clean(disk);
}
BENCHMARK(BM_SearchType0)->DenseRange(0, 2);

void BM_SearchType2(benchmark::State &state)
{
    std::vector<unsigned char> block = probe_block((int)state.range(0));
    disk_t *disk = memdisk_new(block, 512);
    partition_t *partition = partition_new(&arch_none);
    int found = 0;
    for (auto _ : state) {
        partition_reset(partition, &arch_none);
        found += search_type_2(block.data(), disk, partition, 0, 0);
    }
    state.counters["found"] = found;
    state.SetBytesProcessed((int64_t)state.iterations() * 512);
    free(partition);
    disk->clean(disk);
}
BENCHMARK(BM_SearchType2)->DenseRange(0, 2);

} // namespace
