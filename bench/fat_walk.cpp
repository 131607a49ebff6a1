// fat_walk.cpp - the FAT path walk of a FAT32 volume of 100,000 entries into the path
// database, and the undelete of one folder of 10,000 files, on an image made by mkfs.fat
// and mtools (kept in $TMPDIR between runs). Counters: peak_rss_MiB (the process's peak
// resident size so far) and x_read (the time over that of reading the whole image once,
// as `cat image > /dev/null` does).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "VtMarvolinSpyImpl.h"
#include "browse/velto_fat_undelete.h"
#include "core/velto_session.h"
#include "disk/hdcache.h"
#include "disk/win32.h"
#include "fs/fat.h"

namespace fs = std::filesystem;
using velto::marvolin::VtMarvolinSpyImpl;

namespace {

// Ten times 10,000 gives the 100,000 files. A kept image is reused by its name alone, so new
// counts here take effect only after that image is deleted.
const int FOLDERS = 10;
const int FILES_PER_FOLDER = 10000;

// An empty TMPDIR counts as unset.
fs::path temp_dir() {
    const char *t = getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? fs::path(t) : fs::temp_directory_path();
}

// Ten folders of 10,000 files of 100 bytes each, on a FAT32 volume of 512-byte clusters.
std::string make_image() {
    const fs::path img = temp_dir() / "vtmv-bench-fat32-100k.img";
    // Existence is enough of a test, because the image gets this name only by the rename below,
    // after every command has succeeded.
    if (fs::exists(img))
        return img.string();
    const fs::path src = temp_dir() / "vtmv-bench-fat32-src";
    // An interrupted run may have left files here, and the mcopy below would take any d* folder
    // along.
    fs::remove_all(src);
    const std::string body(100, 'x');
    for (int d = 0; d < FOLDERS; d++) {
        const fs::path dir = src / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int i = 0; i < FILES_PER_FOLDER; i++) {
            char name[32];
            snprintf(name, sizeof name, "F%05d.TXT", i);
            // The folder and file numbers follow the 100 bytes, so contents differ: d = 3, i = 42
            // ends in "342" and is 103 bytes long. Each file still fits one 512-byte cluster.
            std::ofstream(dir / name) << body << d << i;
        }
    }
    const fs::path tmp = img.string() + ".part";
    // mkfs.fat -C refuses to create a file that already exists.
    fs::remove(tmp);
    // mkfs.fat counts in 1 KiB blocks, so 131072 makes a 128 MiB volume; at one sector per cluster
    // that gives far more clusters than the 65,525 or so that FAT32 needs.
    const std::string cmd = "mkfs.fat -C -F 32 -s 1 -n BENCH " + tmp.string() +
                            " 131072 >/dev/null && cd " + src.string() +
                            " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + tmp.string() + " d* ::/";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "fat_walk: cannot make the image: %s\n", cmd.c_str());
        exit(1);
    }
    fs::rename(tmp, img);
    fs::remove_all(src);
    return img.string();
}

double read_seconds(const std::string &path) {
    std::vector<char> buffer(1 << 20);
    const auto t0 = std::chrono::steady_clock::now();
    FILE *f = fopen(path.c_str(), "rb");
    // The first short read ends the loop. A file of exactly 128 MiB takes 128 full reads and one
    // of 0 bytes.
    while (f != nullptr && fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) {
    }
    if (f != nullptr)
        fclose(f);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double peak_rss_mib() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in KiB, so 51200 becomes 50. It is a high-water mark and never falls
    // between benchmarks.
    return (double)u.ru_maxrss / 1024.0;
}

// The session keeps the address of the partition member, so a Volume must stay in place for as
// long as the session uses it.
struct Volume {
    std::string path;
    double read_time = 0;
    disk_t *disk = nullptr;
    partition_t partition{};

    Volume() {
        path = make_image();
        read_seconds(path); // into the page cache, as the timed runs will find it
        read_time = read_seconds(path);
        // Called for its effect, not its result; the session global is first read after it.
        VtMarvolinSpyImpl::getInstance();
        disk = new_diskcache(file_test_availability(path.c_str(), 0, 0), DISK_MODE_READAHEAD_8K);
        // The image has no partition table: the zeroed offset and the full disk size make the
        // partition cover all of it.
        partition.part_size = disk->disk_size;
        if (check_FAT(disk, &partition, 0) != 0) {
            fprintf(stderr, "fat_walk: %s is not FAT\n", path.c_str());
            exit(1);
        }
        velto_session_t *s = global_vaz_velto_session;
        s->scanned_disk = disk;
        s->scanned_partition = &partition;
        velto_session_init_fat_undelete_result();
    }
    velto_fat_undelete_result_t *result() const {
        return (velto_fat_undelete_result_t *)global_vaz_velto_session->result;
    }
};

// Built on the first call, so making and reading the image falls outside the timed loops, and both
// benchmarks share one disk and session.
Volume &volume() {
    static Volume v;
    return v;
}

void BM_FatWalk100k(benchmark::State &state) {
    Volume &v = volume();
    uint32_t rows = 0;
    for (auto _ : state) {
        VtMarvolinSpyImpl::collectFatPath(":memory:");
        rows = velto_session_get_result_num(global_vaz_velto_session);
    }
    state.counters["rows"] = rows;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    // The rate divides by the elapsed time and the inversion flips it, leaving time per walk over
    // read time: 3 walks in 6 s with a 0.1 s read give 0.3 / 6 = 0.05, shown as 20.
    state.counters["x_read"] = benchmark::Counter(v.read_time * (double)state.iterations(),
                                                  benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_FatWalk100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FatUndeleteFolder10k(benchmark::State &state) {
    Volume &v = volume();
    const fs::path target = temp_dir() / "vtmv-bench-fat-undelete";
    // The folder /d0: its inode from the root listing.
    velto_session_set_fat_current_inode(0, "/", v.result());
    std::vector<velto_path_t> paths(64);
    // The limit of 64 matches the size of paths, and the root holds only ten folders.
    const uint32_t n = list_paths_in_fat_current_directory(paths.data(), 3, 0, 64, nullptr);
    uint32_t inode = 0;
    for (uint32_t i = 0; i < n; i++)
        if (std::string(paths[i].path_fullname) == "/d0")
            inode = paths[i].inode;
    // The undelete call takes no folder argument; it works on the current folder set here.
    velto_session_set_fat_current_inode(inode, "/d0", v.result());
    uint32_t copied = 0;
    for (auto _ : state) {
        // Emptying the target is left out of the time, and each run starts without the copies of
        // the one before.
        state.PauseTiming();
        fs::remove_all(target);
        fs::create_directories(target);
        state.ResumeTiming();
        copied = undelete_all_paths_in_fat_current_directory(target.c_str(), 3, nullptr, v.result());
    }
    fs::remove_all(target);
    state.counters["files"] = copied;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_FatUndeleteFolder10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
