// engine_disk.cpp - reads through the disk layers: the sector cache over a memory disk
// and over a sparse image file, the bounce buffer of unaligned reads, and the enumeration
// of the machine's raw devices.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "alloc_count.h"
#include "disk/fnctdsk.h"
#include "disk/hdaccess.h"
#include "disk/hdcache.h"
#include "disk/hdwin32.h"
#include "memdisk.h"
#include "disk/win32.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;

// A cache over a fresh memory disk of size bytes; *lower receives the memory disk's
// counters (the cache owns the disk).
disk_t *cached_memdisk(uint64_t size, int mode, memdisk_state **lower)
{
    disk_t *disk = memdisk_new_size(size, 512);
    *lower = memdisk_of(disk);
    return new_diskcache(disk, mode);
}

void report_lower(benchmark::State &state, const memdisk_state *lower, uint64_t allocs)
{
    const double n = (double)state.iterations();
    state.counters["lower_reads/read"] = (double)lower->read_calls / n;
    state.counters["lower_bytes/read"] = (double)lower->read_bytes / n;
    state.counters["allocs"] = (double)allocs;
}

// The same 512-byte sector read again and again: every read after the first is a hit.
void BM_CacheHitSameSector(benchmark::State &state)
{
    memdisk_state *lower = nullptr;
    disk_t *cache = cached_memdisk(64 * MiB, DISK_MODE_READAHEAD_8K, &lower);
    unsigned char buffer[512];
    cache->pread(cache, buffer, sizeof(buffer), 0);
    memdisk_reset_counters(((cache_struct *)cache->data)->disk_car);
    const uint64_t before = allocation_count();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache->pread(cache, buffer, sizeof(buffer), 4096));
        benchmark::ClobberMemory();
    }
    report_lower(state, lower, allocation_count() - before);
    state.SetBytesProcessed((int64_t)state.iterations() * 512);
    cache->clean(cache);
}
BENCHMARK(BM_CacheHitSameSector);

// Sixteen places read in turn (boot sectors, FAT sectors, MFT records of several
// partitions): all sixteen slots hold them, so none touches the device once warm.
// With seventeen places every read misses (the oldest slot is always the one needed).
void BM_CacheRoundRobin(benchmark::State &state)
{
    const int places = (int)state.range(0);
    memdisk_state *lower = nullptr;
    disk_t *cache = cached_memdisk(64 * MiB, DISK_MODE_READAHEAD_8K, &lower);
    unsigned char buffer[1024];
    for (int i = 0; i < places; i++)
        cache->pread(cache, buffer, sizeof(buffer), (uint64_t)i * MiB);
    memdisk_reset_counters(((cache_struct *)cache->data)->disk_car);
    const uint64_t before = allocation_count();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache->pread(cache, buffer, sizeof(buffer), (uint64_t)i * MiB));
        benchmark::ClobberMemory();
        i = (i + 1) % places;
    }
    report_lower(state, lower, allocation_count() - before);
    cache->clean(cache);
}
BENCHMARK(BM_CacheRoundRobin)->Arg(16)->Arg(17);

// A stream of small reads from the start of the disk onwards: read-ahead turns them into
// reads of 8 KiB (service mode) or 32 KiB (carving mode).  Arguments: read size, mode.
void BM_CacheSequential(benchmark::State &state)
{
    const uint32_t size = (uint32_t)state.range(0);
    const int mode = (int)state.range(1);
    const uint64_t disk_size = 64 * MiB;
    memdisk_state *lower = nullptr;
    disk_t *cache = cached_memdisk(disk_size, mode, &lower);
    std::vector<unsigned char> buffer(size);
    uint64_t offset = 0;
    const uint64_t before = allocation_count();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache->pread(cache, buffer.data(), size, offset));
        offset += size;
        if (offset + size > disk_size)
            offset = 0;
    }
    report_lower(state, lower, allocation_count() - before);
    state.SetBytesProcessed((int64_t)state.iterations() * size);
    cache->clean(cache);
}
BENCHMARK(BM_CacheSequential)
    ->Args({512, DISK_MODE_READAHEAD_8K})
    ->Args({512, DISK_MODE_READAHEAD_32K})
    ->Args({4096, DISK_MODE_READAHEAD_32K})
    ->Args({65536, DISK_MODE_READAHEAD_32K});

// The same stream while every read of the device fails: read-ahead is switched off, so the
// device is asked for no more than each request.
void BM_CacheSequentialFailing(benchmark::State &state)
{
    const uint64_t disk_size = 4 * MiB;
    memdisk_state *lower = nullptr;
    disk_t *cache = cached_memdisk(disk_size, DISK_MODE_READAHEAD_32K, &lower);
    disk_t *mem = ((cache_struct *)cache->data)->disk_car;
    for (uint64_t s = 0; s < disk_size / 512; s++)
        memdisk_fail_sector(mem, s);
    unsigned char buffer[512];
    uint64_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache->pread(cache, buffer, sizeof(buffer), offset));
        offset += sizeof(buffer);
        if (offset + sizeof(buffer) > disk_size)
            offset = 0;
    }
    report_lower(state, lower, 0);
    cache->clean(cache);
}
BENCHMARK(BM_CacheSequentialFailing);

// A sparse image file of 4 GiB opened as an image-file device with a cache over it,
// read as the service reads (512 bytes at a time, forwards).
void BM_CacheSparseImage(benchmark::State &state)
{
    const uint32_t size = (uint32_t)state.range(0);
    char path[] = "/tmp/vtmv_bench_sparse_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, (off_t)(4096 * MiB)) != 0) {
        state.SkipWithError("cannot make the sparse image");
        if (fd >= 0)
            close(fd);
        return;
    }
    close(fd);
    disk_t *image = file_test_availability(path, 0, 0);
    if (image == nullptr) {
        unlink(path);
        state.SkipWithError("cannot open the sparse image");
        return;
    }
    disk_t *cache = new_diskcache(image, DISK_MODE_READAHEAD_8K);
    std::vector<unsigned char> buffer(size);
    uint64_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache->pread(cache, buffer.data(), size, offset));
        offset += size;
        if (offset + size > cache->disk_size)
            offset = 0;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * size);
    cache->clean(cache);
    unlink(path);
}
BENCHMARK(BM_CacheSparseImage)->Arg(512)->Arg(65536);

// The same file read with pread(2) directly, in 8 KiB and 64 KiB pieces: the cost of the
// system itself, against which the image-file device and the cache are measured.
void BM_RawPreadSparse(benchmark::State &state)
{
    const uint32_t size = (uint32_t)state.range(0);
    char path[] = "/tmp/vtmv_bench_sparse_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, (off_t)(4096 * MiB)) != 0) {
        state.SkipWithError("cannot make the sparse image");
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<unsigned char> buffer(size);
    uint64_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pread(fd, buffer.data(), size, (off_t)offset));
        offset += size;
        if (offset + size > 4096 * MiB)
            offset = 0;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * size);
    close(fd);
    unlink(path);
}
BENCHMARK(BM_RawPreadSparse)->Arg(8192)->Arg(65536);

// align_pread over a memory disk: aligned reads go straight to the device; unaligned ones
// go through the disk's bounce buffer, which is allocated once and reused.  Arguments:
// read size, misalignment in bytes.
void BM_AlignPread(benchmark::State &state)
{
    const uint32_t size = (uint32_t)state.range(0);
    const uint32_t skew = (uint32_t)state.range(1);
    disk_t *disk = memdisk_new_size(64 * MiB, 512);
    std::vector<unsigned char> buffer(size);
    align_pread(disk->pread, disk, buffer.data(), size, skew); // the bounce buffer, once
    const uint64_t before = allocation_count();
    uint64_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(align_pread(disk->pread, disk, buffer.data(), size, offset + skew));
        offset += size;
        if (offset + 2 * size > disk->disk_size)
            offset = 0;
    }
    state.counters["allocs"] = (double)(allocation_count() - before);
    state.SetBytesProcessed((int64_t)state.iterations() * size);
    disk->clean(disk);
}
BENCHMARK(BM_AlignPread)
    ->Args({512, 0})->Args({512, 1})
    ->Args({65536, 0})->Args({65536, 1})->Args({65536, 100});

// hd_parse on a machine with one physical drive: 64 drive numbers and 24 letters are
// tried, each missing device costing one failed open.
void BM_HdParse(benchmark::State &state)
{
    char dir[] = "/tmp/vtmv_bench_machine_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("cannot make a directory");
        return;
    }
    const std::string image = std::string(dir) + "/d0.img";
    const std::string machine = std::string(dir) + "/machine.json";
    int fd = open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    bool ok = fd >= 0 && ftruncate(fd, (off_t)(8 * MiB)) == 0;
    if (fd >= 0)
        close(fd);
    const std::string json = R"({"disks": [{"path": "d0.img", "model": "Bench Disk"}],
      "volumes": [{"letter": "C", "disk": 0, "offset": 1048576, "length": 4194304}]})";
    fd = open(machine.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ok = ok && fd >= 0 && write(fd, json.data(), json.size()) == (ssize_t)json.size();
    if (fd >= 0)
        close(fd);
    const char *old = getenv("VTMV_MACHINE");
    const std::string saved = old != nullptr ? old : "";
    setenv("VTMV_MACHINE", machine.c_str(), 1);
    size_t listed = 0;
    for (auto _ : state) {
        if (!ok)
            break;
        list_disk_t *list = hd_parse(nullptr, 0, DISK_MODE_READAHEAD_8K);
        listed = 0;
        for (list_disk_t *e = list; e != nullptr; e = e->next)
            listed++;
        delete_list_disk(list);
    }
    if (old != nullptr)
        setenv("VTMV_MACHINE", saved.c_str(), 1);
    else
        unsetenv("VTMV_MACHINE");
    if (!ok)
        state.SkipWithError("cannot write the machine description");
    state.counters["disks"] = (double)listed;
    unlink(image.c_str());
    unlink(machine.c_str());
    rmdir(dir);
}
BENCHMARK(BM_HdParse)->Unit(benchmark::kMicrosecond);

} // namespace
