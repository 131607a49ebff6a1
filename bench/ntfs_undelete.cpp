// The NTFS deleted-file scan and undelete on a 1 GiB volume holding 10,000 deleted files.
//
// The volume is made once per run in $TMPDIR (or /tmp): mkntfs on a sparse file, then
// 10,000 files of 3000 bytes (one cluster each) written into one folder and deleted
// through libntfs-3g, without a mount. The engine reads it as an image file through the
// sector cache, as the service reads a disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "browse/ntfs_lib.h"
#include "browse/ntfs_vaz.h"
#include "browse/velto_ntfs_undelete.h"
#include "core/velto_session.h"
#include "disk/hdcache.h"
#include "disk/win32.h"

namespace {

// The count also turns a whole scan's time into a time per record in BM_NtfsScan, so one number
// sets both the volume's content and that figure.
const int FILES = 10000;
const uint64_t VOLUME = 1ull << 30;

// An empty TMPDIR counts as unset; otherwise the image and the output folder would land directly
// under "/".
std::string temp_dir() {
    const char *dir = getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// Creates name in the open folder dir and writes content to its unnamed data attribute. The result
// is true only when every byte was written: 3000 bytes asked for and fewer reported is a failure.
bool write_file(ntfs_inode *dir, const std::string &name, const std::string &content) {
    ntfschar *uname = nullptr;
    const int len = ntfs_mbstoucs(name.c_str(), &uname);
    if (len <= 0)
        return false;
    ntfs_inode *ni = ntfs_create(dir, 0, uname, static_cast<u8>(len), S_IFREG);
    bool ok = ni != nullptr;
    if (ok) {
        ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
        ok = na != nullptr &&
             ntfs_attr_pwrite(na, 0, content.size(), content.data()) ==
                 static_cast<s64>(content.size());
        if (na != nullptr)
            ntfs_attr_close(na);
        // The inode is closed whether or not the write succeeded, since an open one would still be
        // held when the volume is unmounted.
        ntfs_inode_close(ni);
    }
    free(uname);
    return ok;
}

bool delete_file(ntfs_volume *vol, ntfs_inode *dir, const std::string &name) {
    ntfschar *uname = nullptr;
    const int len = ntfs_mbstoucs(name.c_str(), &uname);
    ntfs_inode *ni = ntfs_pathname_to_inode(vol, dir, name.c_str());
    const bool ok = ni != nullptr && ntfs_delete(vol, nullptr, ni, dir, uname,
                                                 static_cast<u8>(len)) == 0;
    free(uname);
    return ok;
}

// The image, made on first use; "" when it could not be made.
const std::string &image() {
    // The static's initializer runs once, at the first call, and the benchmarks share its result.
    // A failure is kept as well: later calls return "" without trying again.
    static const std::string path = [] {
        const std::string p = temp_dir() + "/vtmv-bench-ntfs-undelete.img";
        std::remove(p.c_str());
        FILE *f = fopen(p.c_str(), "wb");
        if (f == nullptr || ftruncate(fileno(f), static_cast<off_t>(VOLUME)) != 0)
            return std::string();
        fclose(f);
        // -F is needed because the target is a regular file and not a block device, and -Q skips
        // the zeroing of clusters, which leaves the file sparse. With 4096-byte clusters, a
        // 3000-byte file takes one.
        const std::string cmd = "mkntfs -F -Q -q -T -s 512 -c 4096 -L BENCH '" + p +
                                "' >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0)
            return std::string();
        ntfs_volume *vol = ntfs_mount(p.c_str(), static_cast<ntfs_mount_flags>(0));
        if (vol == nullptr)
            return std::string();
        ntfs_inode *root = ntfs_inode_open(vol, FILE_root);
        ntfschar *uname = nullptr;
        const int len = ntfs_mbstoucs("deleted", &uname);
        ntfs_inode *dir = ntfs_create(root, 0, uname, static_cast<u8>(len), S_IFDIR);
        free(uname);
        bool ok = dir != nullptr;
        std::string content(3000, 'x');
        for (int i = 0; ok && i < FILES; i++) {
            // Overwrites only the head of the text: file 42 starts with "file 00042" and a zero
            // byte, the rest stays 'x' and the size stays 3000. So the files differ in content but
            // not in length.
            snprintf(&content[0], 32, "file %05d", i);
            ok = write_file(dir, "f" + std::to_string(i) + ".bin", content);
        }
        // Deletion starts only after all files are written. Deleting along the way would let a new
        // file take over the record or cluster of a deleted one, and fewer would be left to find.
        for (int i = 0; ok && i < FILES; i++)
            ok = delete_file(vol, dir, "f" + std::to_string(i) + ".bin");
        if (dir != nullptr)
            ntfs_inode_close(dir);
        ntfs_inode_close(root);
        // The unmount writes out what the library still holds, so it has to come before the engine
        // opens the image.
        ntfs_umount(vol, FALSE);
        return ok ? p : std::string();
    }();
    return path;
}

// Opens the image through the sector cache and makes it the global session's scanned disk. The
// session keeps the address of the partition member, so the object must stay in place while the
// session is in use.
struct Volume {
    disk_t *disk = nullptr;
    partition_t partition;

    bool open() {
        if (image().empty())
            return false;
        const int mode = 0x4; // read-ahead of 8 KiB, as the service opens disks (read-only here)
        disk = file_test_availability(image().c_str(), 0, mode);
        if (disk == nullptr)
            return false;
        disk = new_diskcache(disk, mode);
        // mkntfs wrote the file system straight into the image, without a partition table, so the
        // partition gets the size of the whole disk.
        memset(&partition, 0, sizeof(partition));
        partition.part_size = disk->disk_size;
        partition.upart_type = UP_NTFS;
        if (global_vaz_velto_session == nullptr)
            global_vaz_velto_session = new_velto_session();
        global_vaz_velto_session->scanned_disk = disk;
        global_vaz_velto_session->scanned_partition = &partition;
        return true;
    }
    ~Volume() {
        // The session is reset first, while the disk and partition it points to still exist.
        reset_the_latter_half_of_velto_session(global_vaz_velto_session);
        if (disk != nullptr)
            disk->clean(disk);
    }
};

// On Linux ru_maxrss is in KiB. It is the peak of the whole process and never falls, so it
// includes the making of the image and the benchmarks run before.
long peak_kib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The plain read of the whole image, the unit the other figures are compared with.
void BM_ReadImage(benchmark::State &state) {
    // This first call makes the image if need be, outside the timed loop.
    if (image().empty()) {
        state.SkipWithError("the volume could not be made (mkntfs, libntfs-3g)");
        return;
    }
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        FILE *f = fopen(image().c_str(), "rb");
        size_t n, total = 0;
        while ((n = fread(&buffer[0], 1, buffer.size(), f)) > 0)
            total += n;
        fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VOLUME));
}
BENCHMARK(BM_ReadImage)->Unit(benchmark::kMillisecond);

void BM_NtfsScan(benchmark::State &state) {
    Volume v;
    if (!v.open()) {
        state.SkipWithError("the volume could not be made or opened");
        return;
    }
    uint32_t found = 0;
    for (auto _ : state) {
        ntfs_undelete_part(v.disk, &v.partition, 0, nullptr);
        found = velto_session_get_result_num(global_vaz_velto_session);
    }
    state.counters["files"] = found;
    // Inverting the rate gives seconds per record: one scan of 10,000 files in 20 ms shows as 2
    // microseconds.
    state.counters["per_record"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * FILES,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_NtfsScan)->Unit(benchmark::kMillisecond);

void BM_NtfsUndeleteAll(benchmark::State &state) {
    Volume v;
    // One scan before the loop serves all rounds; only the writing of the files is timed. The ||
    // keeps an unopened disk from being scanned.
    if (!v.open() || ntfs_undelete_part(v.disk, &v.partition, 0, nullptr) != 0) {
        state.SkipWithError("the volume could not be made or scanned");
        return;
    }
    const auto *result =
        static_cast<const velto_ntfs_undelete_result_t *>(global_vaz_velto_session->result);
    const std::string target = temp_dir() + "/vtmv-bench-ntfs-undelete.out";
    uint32_t written = 0;
    for (auto _ : state) {
        // Clearing the output folder is left out of the time, and each round writes into an empty
        // folder, so no round meets the files of the one before.
        state.PauseTiming();
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        state.ResumeTiming();
        written = undelete_scanned_ntfs_specified_range_files(target.c_str(), 0, result->file_num,
                                                              nullptr, result);
    }
    std::filesystem::remove_all(target);
    state.counters["files"] = written;
    state.counters["per_file"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * written,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_NtfsUndeleteAll)->Unit(benchmark::kMillisecond);

} // namespace
