// free_space.cpp - the used space of a 1 GiB FAT32 and a 1 GiB NTFS volume, and a carving
// search of their free space only, beside the time of reading the image once.
//
// Both volumes hold the same 1300 files (about 660 MiB, every fourth one large), each a
// small JPEG picture made by cjpeg followed by random bytes; every third file is deleted
// afterwards, so its data lies in free space.  FAT32 (4 KiB clusters): mkfs.fat, mcopy,
// mdel.  NTFS (4 KiB clusters): mkntfs, ntfscp, and ntfstruncate to length 0, which frees
// the clusters of a file and leaves its bytes where they were, as a deletion does.  The
// images are made once in $TMPDIR (or /tmp) and kept; delete them to make them afresh.
// They are opened read-only through the sector cache, as the service opens a disk, and
// each benchmark checks that the image's bytes are unchanged at its end.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "carve/fatp.h"
#include "carve/file_list.h"
#include "carve/qucfg.h"
#include "carve/quarnelo.h"
#include "carve/velto_quarnelo.h"
#include "core/velto_session.h"
#include "disk/fnctdsk.h"
#include "disk/hdcache.h"
#include "disk/win32.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t VOLUME_BYTES = 1024 * MiB;
constexpr int FILES = 1300;

fs::path temp_dir() {
    const char *t = getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? fs::path(t) : fs::temp_directory_path();
}

struct SourceFile {
    std::string name; // 8.3, so that both file systems keep it as it is
    uint64_t size;
    bool deleted;
};

// The same files, in the same order, for both volumes: large ones (64 KiB to 4 MiB) among
// small ones (1 to 16 KiB), every third one deleted.
const std::vector<SourceFile> &files() {
    static const std::vector<SourceFile> list = [] {
        std::mt19937_64 gen(7);
        std::vector<SourceFile> out;
        for (int i = 0; i < FILES; i++) {
            char name[16];
            snprintf(name, sizeof name, "F%04d.BIN", i);
            const uint64_t size = i % 4 == 0 ? 64 * 1024 + gen() % (4 * MiB - 64 * 1024)
                                             : 1024 + gen() % (15 * 1024);
            out.push_back({name, size, i % 3 == 1});
        }
        return out;
    }();
    return list;
}

size_t deleted_count() {
    size_t n = 0;
    for (const SourceFile &f : files())
        n += f.deleted ? 1 : 0;
    return n;
}

bool run(const std::string &command) {
    if (std::system(command.c_str()) == 0)
        return true;
    fprintf(stderr, "free_space: failed: %s\n", command.c_str());
    return false;
}

// The files in dir: the picture, then random bytes up to the file's size.
bool write_sources(const fs::path &dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!run("cd " + dir.string() +
             " && /usr/bin/convert rose: head.ppm && cjpeg -quality 85 head.ppm > head.jpg"))
        return false;
    std::ifstream in(dir / "head.jpg", std::ios::binary);
    const std::vector<char> head((std::istreambuf_iterator<char>(in)), {});
    std::mt19937_64 gen(11);
    std::vector<char> body;
    for (const SourceFile &f : files()) {
        body.assign(head.begin(), head.end());
        body.resize(std::max<uint64_t>(f.size, head.size()));
        for (size_t at = head.size(); at + 8 <= body.size(); at += 8) {
            const uint64_t v = gen();
            memcpy(&body[at], &v, 8);
        }
        std::ofstream(dir / f.name, std::ios::binary).write(body.data(), (std::streamsize)body.size());
    }
    return true;
}

std::string deleted_names(const std::string &prefix) {
    std::string out;
    for (const SourceFile &f : files())
        if (f.deleted)
            out += " " + prefix + f.name;
    return out;
}

bool make_fat32(const std::string &image, const fs::path &src) {
    return run("mkfs.fat -C -F 32 -s 8 -n FREESPACE " + image + " 1048576 >/dev/null") &&
           run("cd " + src.string() + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + image +
               " F*.BIN ::/") &&
           run("MTOOLS_SKIP_CHECK=1 mdel -i " + image + deleted_names("::/"));
}

bool make_ntfs(const std::string &image, const fs::path &src) {
    std::ofstream(src / "deleted.txt") << deleted_names("") << "\n";
    const std::string inodes = (src / "inodes.txt").string();
    return run("truncate -s 1G " + image +
               " && mkntfs -F -Q -q -T -s 512 -c 4096 -L FREESPACE " + image +
               " >/dev/null 2>&1") &&
           run("cd " + src.string() + " && for f in F*.BIN; do ntfscp -q " + image +
               " $f $f || exit 1; done") &&
           run("ntfsls -i " + image + " > " + inodes) &&
           // Each deleted file's inode, then its data attribute cut to length 0.
           run("cd " + src.string() +
               " && tr ' ' '\\n' < deleted.txt | awk 'NR==FNR{if($1!=\"\")d[$1];next}"
               " ($2 in d){print $1}' - inodes.txt > cut.txt"
               " && test $(wc -l < cut.txt) -eq " + std::to_string(deleted_count()) +
               " && while read i; do ntfstruncate -q " + image +
               " $i 0 >/dev/null 2>&1 || exit 1; done < cut.txt");
}

// The image of kind "fat32" or "ntfs", made on first use; "" when it could not be made.
std::string image(const std::string &kind) {
    const fs::path path = temp_dir() / ("vtmv-bench-free-" + kind + ".img");
    std::error_code ec;
    if (fs::file_size(path, ec) == VOLUME_BYTES)
        return path.string();
    const fs::path src = temp_dir() / "vtmv-bench-free-src";
    const std::string part = path.string() + ".part";
    fs::remove(part, ec);
    const bool ok = write_sources(src) &&
                    (kind == "fat32" ? make_fat32(part, src) : make_ntfs(part, src));
    fs::remove_all(src, ec);
    if (!ok)
        return "";
    fs::rename(part, path);
    return path.string();
}

// One pass of fread over the file, 1 MiB at a time: its seconds, and a checksum of its
// bytes when sum is given.
double read_image(const std::string &path, uint64_t *sum = nullptr) {
    std::vector<uint64_t> buffer(MiB / 8);
    uint64_t h = 0xcbf29ce484222325ULL;
    const auto t0 = std::chrono::steady_clock::now();
    FILE *f = fopen(path.c_str(), "rb");
    size_t n;
    while (f != nullptr && (n = fread(buffer.data(), 1, MiB, f)) > 0)
        if (sum != nullptr)
            for (size_t i = 0; i < n / 8; i++)
                h = (h ^ buffer[i]) * 0x100000001b3ULL;
    if (f != nullptr)
        fclose(f);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (sum != nullptr)
        *sum = h;
    return seconds;
}

long peak_kib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A volume opened as the service opens a disk, with its partition, the checksum of its
// image and the time of reading the image once from the page cache.
struct Volume {
    std::string path;
    uint64_t sum = 0;
    double read_seconds = 0;
    disk_t *disk = nullptr;
    partition_t *partition = nullptr;

    bool open(const std::string &kind) {
        path = image(kind);
        if (path.empty())
            return false;
        read_image(path, &sum); // into the page cache, as the timed runs find it
        read_seconds = read_image(path);
        disk_t *file = file_test_availability(path.c_str(), 0, DISK_MODE_READAHEAD_8K);
        if (file == nullptr)
            return false;
        disk = new_diskcache(file, DISK_MODE_READAHEAD_8K);
        partition = partition_new(nullptr);
        partition->part_offset = 0;
        partition->part_size = disk->disk_size;
        partition->upart_type = kind == "fat32" ? UP_FAT32 : UP_NTFS;
        if (global_vaz_velto_session == nullptr)
            global_vaz_velto_session = new_velto_session();
        return true;
    }
    bool unchanged() const {
        uint64_t now = 0;
        read_image(path, &now);
        return now == sum;
    }
};

// Each volume is made and opened once for the program.
Volume *volume(const std::string &kind) {
    static Volume fat32, ntfs;
    Volume &v = kind == "fat32" ? fat32 : ntfs;
    if (v.disk == nullptr && !v.open(kind))
        return nullptr;
    return &v;
}

struct SearchSpace {
    uint64_t bytes = 0;
    size_t ranges = 0;
};

SearchSpace measure(alloc_data_t *list) {
    SearchSpace out;
    struct mv_list_head *p;
    mv_list_for_each(p, &list->list) {
        const alloc_data_t *r = mv_list_entry(p, alloc_data_t, list);
        out.bytes += r->end - r->start + 1;
        out.ranges++;
    }
    return out;
}

// The used-space computation alone: the search space of the whole volume, less its used
// clusters.
void BM_UsedSpace(benchmark::State &state, const std::string &kind) {
    Volume *v = volume(kind);
    if (v == nullptr) {
        state.SkipWithError("the volume could not be made or opened");
        return;
    }
    unsigned int cluster = 0;
    SearchSpace left;
    for (auto _ : state) {
        state.PauseTiming();
        alloc_data_t list;
        INIT_MV_LIST_HEAD(&list.list);
        init_search_space(&list, v->disk, v->partition);
        state.ResumeTiming();
        cluster = remove_used_space(v->disk, v->partition, &list);
        state.PauseTiming();
        left = measure(&list);
        free_list_search_space(&list);
        state.ResumeTiming();
    }
    if (cluster == 0) {
        state.SkipWithError("the used space could not be worked out");
        return;
    }
    if (!v->unchanged()) {
        state.SkipWithError("the image changed");
        return;
    }
    state.counters["cluster"] = cluster;
    state.counters["ranges"] = (double)left.ranges;
    state.counters["free_MiB"] = (double)left.bytes / MiB;
    state.counters["read_ms"] = v->read_seconds * 1e3;
    // The time of one computation over the time of reading the image once.
    state.counters["x_read"] = benchmark::Counter(v->read_seconds * (double)state.iterations(),
                                                  benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
}

// A carving search of the free space only (scope 1), as the service runs one on a
// partition, with the default format choice.
void BM_FreeSpaceSearch(benchmark::State &state, const std::string &kind) {
    Volume *v = volume(kind);
    if (v == nullptr) {
        state.SkipWithError("the volume could not be made or opened");
        return;
    }
    alloc_data_t list;
    INIT_MV_LIST_HEAD(&list.list);
    init_search_space(&list, v->disk, v->partition);
    remove_used_space(v->disk, v->partition, &list);
    const SearchSpace space = measure(&list);
    free_list_search_space(&list);
    reset_list_file_enable(list_file_enable);
    velto_session_t *s = global_vaz_velto_session;
    uint32_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        reset_the_latter_half_of_velto_session(s);
        s->scanned_disk = v->disk;
        s->scanned_partition = v->partition;
        const auto t0 = std::chrono::steady_clock::now();
        velto_quarnelo_search(v->disk, v->partition, QUARNELO_SEARCHSCOPE_UNALLOCATED);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        found = velto_session_get_result_num(s);
        if (s->velto_incident->error_code != 0) {
            state.SkipWithError(s->velto_incident->error_message);
            break;
        }
    }
    reset_the_latter_half_of_velto_session(s);
    if (!v->unchanged()) {
        state.SkipWithError("the image changed");
        return;
    }
    const double per_search = seconds / (double)state.iterations();
    const double read_mbs = (double)VOLUME_BYTES / 1e6 / v->read_seconds;
    state.counters["free_MiB"] = (double)space.bytes / MiB;
    state.counters["MB/s"] = (double)space.bytes / 1e6 / per_search;
    state.counters["read_MB/s"] = read_mbs;
    state.counters["ratio"] = (double)space.bytes / 1e6 / per_search / read_mbs;
    state.counters["files"] = found;
    state.counters["deleted"] = (double)deleted_count();
    state.counters["peak_MiB"] = (double)peak_kib() / 1024.0; // the process's, so far
}

BENCHMARK_CAPTURE(BM_UsedSpace, fat32, std::string("fat32"))
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK_CAPTURE(BM_UsedSpace, ntfs, std::string("ntfs"))
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK_CAPTURE(BM_FreeSpaceSearch, fat32, std::string("fat32"))
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_FreeSpaceSearch, ntfs, std::string("ntfs"))
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
