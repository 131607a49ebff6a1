// carve_search.cpp - a whole-disk carving search of page-cached 1 GiB images on one core,
// with every format of the default choice enabled: all zeros, random bytes, and real files
// between random filler (tar archives made by tar, FAT directory clusters made by mkfs.fat
// and mmd, and in turn one of: JPEG, PNG and GIF pictures made by cjpeg and ImageMagick, a
// ZIP archive made by zip, an OpenDocument text made by Python's zipfile, a PDF made by
// ps2pdf, a gzip file, a licence text, an MP3 made by lame, a WAV made by sox, a FLAC made
// by flac, an Ogg Vorbis made by oggenc and an MP4 made by ffmpeg).  Each throughput stands
// beside `cat image > /dev/null` on the same image, as a ratio.
//
// The images are made once in $VTMV_BENCH_DIR (default /tmp/vtmv-bench-carve) and kept
// for later runs; delete the folder to make them afresh.  $VTMV_BENCH_IMAGE names a further
// image of any size ("given"), $VTMV_BENCH_ONLY the formats to keep (see below); the
// counter written_MB is what a search wrote (its temporary files).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "carve/qucfg.h"
#include "carve/file_list.h"
#include "carve/velto_quarnelo.h"
#include "core/velto_session.h"
#include "disk/hdcache.h"
#include "disk/win32.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t IMAGE_SIZE = 1024 * MiB;
// Raised whenever the dense image's samples change.
constexpr const char *DENSE_VERSION = "-2";

std::string bench_dir() {
    const char *env = getenv("VTMV_BENCH_DIR");
    const std::string dir = env != nullptr && *env ? env : "/tmp/vtmv-bench-carve";
    std::filesystem::create_directories(dir);
    return dir;
}

bool ready(const std::string &path) {
    std::error_code ec;
    return std::filesystem::file_size(path, ec) == IMAGE_SIZE;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes IMAGE_SIZE bytes made by next(chunk) piece by piece (the process never holds an
// image).
template <typename Fill> void write_image(const std::string &path, Fill next) {
    std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> chunk;
    uint64_t written = 0;
    while (written < IMAGE_SIZE) {
        chunk.clear();
        next(chunk);
        const uint64_t n = std::min<uint64_t>(chunk.size(), IMAGE_SIZE - written);
        out.write(reinterpret_cast<const char *>(chunk.data()), (std::streamsize)n);
        written += n;
    }
    out.close();
    std::filesystem::rename(path + ".part", path);
}

void random_bytes(std::mt19937_64 &gen, std::vector<uint8_t> &out, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = gen();
        memcpy(&out[at + i], &v, 8);
    }
}

std::string image(const std::string &kind) {
    const std::string dir = bench_dir();
    // The dense image's name carries the version of its contents, so that an image made
    // with an older set of samples is made afresh (and the old one no longer takes 1 GiB).
    const std::string path = dir + "/" + kind + (kind == "dense" ? DENSE_VERSION : "") + ".img";
    if (kind == "dense")
        for (const char *old : {"/dense.img", "/dense.img.part"})
            std::filesystem::remove(dir + old);
    if (ready(path))
        return path;
    if (kind == "zeros") {
        std::ofstream(path + ".part", std::ios::binary).close();
        std::filesystem::resize_file(path + ".part", IMAGE_SIZE);
        std::filesystem::rename(path + ".part", path);
        return path;
    }
    std::mt19937_64 gen(42);
    if (kind == "random") {
        write_image(path, [&](std::vector<uint8_t> &chunk) { random_bytes(gen, chunk, 4 * MiB); });
        return path;
    }
    // Dense: a tar archive of two small members, a directory cluster, 2 KiB of filler and
    // one further sample (a picture, an archive, a document, a text or a sound or video
    // file, in turn), over and over.
    const std::string work = dir + "/samples";
    std::filesystem::create_directories(work);
    std::vector<uint8_t> member;
    random_bytes(gen, member, 6000);
    std::ofstream(work + "/data.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(member.data()), (std::streamsize)member.size());
    std::ofstream(work + "/notes.txt") << std::string(1500, 'n');
    const std::string cmd = "cd " + work +
                            " && tar --format=gnu -b 1 -cf a.tar notes.txt data.bin"
                            " && rm -f fat.img && mkfs.fat -C fat.img 1024 >/dev/null"
                            " && MTOOLS_SKIP_CHECK=1 mmd -i fat.img ::/sub"
                            " && /usr/bin/convert logo: -resize 320x240 photo.ppm"
                            " && cjpeg -quality 85 photo.ppm > baseline.jpg"
                            " && cjpeg -quality 85 -progressive photo.ppm > progressive.jpg"
                            " && /usr/bin/convert rose: picture.png && /usr/bin/convert rose: picture.gif"
                            // Documents and archives.
                            " && head -n 80 /usr/share/common-licenses/GPL-3 > licence.txt"
                            " && rm -f docs.zip && zip -q -X docs.zip licence.txt data.bin"
                            " && python3 odt.py"
                            " && ps2pdf page.ps page.pdf"
                            " && gzip -n -9 -c licence.txt > licence.txt.gz"
                            // Sound and video: one second of a tone, a short test picture.
                            " && sox -n -r 22050 -c 1 -b 16 tone.wav synth 1 sine 440"
                            " && lame --quiet -b 32 tone.wav tone.mp3"
                            " && flac -s -f -o tone.flac tone.wav"
                            " && oggenc -Q -q 0 -o tone.ogg tone.wav"
                            " && ffmpeg -nostdin -loglevel error -y -f lavfi"
                            " -i testsrc=size=96x64:rate=5 -t 1 -c:v mpeg4 -q:v 12"
                            " -map_metadata -1 -fflags +bitexact clip.mp4";
    std::ofstream(work + "/page.ps") << "%!PS\n/Helvetica findfont 14 scalefont setfont\n"
                                        "72 720 moveto (A page of recovered text.) show\n"
                                        "72 700 moveto (Second line of the page.) show\nshowpage\n";
    // An OpenDocument text in its usual member order: the stored "mimetype" first.
    std::ofstream(work + "/odt.py") << R"(import zipfile
body = open('licence.txt').read()
content = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
           ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
           '<office:body><office:text>'
           + ''.join('<text:p>%s</text:p>' % line.replace('&', '&amp;').replace('<', '&lt;')
                     for line in body.splitlines()) +
           '</office:text></office:body></office:document-content>\n')
manifest = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"'
            ' manifest:version="1.2">'
            '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
            '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
            '</manifest:manifest>\n')
with zipfile.ZipFile('doc.odt', 'w') as z:
    for name, data, method in (('mimetype', 'application/vnd.oasis.opendocument.text', zipfile.ZIP_STORED),
                               ('content.xml', content, zipfile.ZIP_DEFLATED),
                               ('META-INF/manifest.xml', manifest, zipfile.ZIP_DEFLATED)):
        info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
        info.compress_type = method
        z.writestr(info, data)
)";
    if (std::system(cmd.c_str()) != 0)
        return "";
    const std::vector<uint8_t> tar = read_file(work + "/a.tar");
    const std::vector<uint8_t> fat = read_file(work + "/fat.img");
    std::vector<uint8_t> cluster;
    for (size_t at = 0; at + 512 <= fat.size(); at += 512)
        if (memcmp(&fat[at], ".          ", 11) == 0 && memcmp(&fat[at + 32], "..", 2) == 0) {
            cluster.assign(fat.begin() + at, fat.begin() + at + 512);
            break;
        }
    // The samples taken in turn, each on a block boundary, between the others.
    std::vector<std::vector<uint8_t>> samples;
    for (const char *name : {"baseline.jpg", "progressive.jpg", "picture.png", "picture.gif", "docs.zip",
                             "doc.odt", "page.pdf", "licence.txt.gz", "licence.txt", "tone.mp3", "tone.wav",
                             "tone.flac", "tone.ogg", "clip.mp4"}) {
        samples.push_back(read_file(work + "/" + name));
        if (samples.back().empty())
            return "";
        samples.back().resize((samples.back().size() + 511) / 512 * 512, 0);
    }
    size_t next_sample = 0;
    write_image(path, [&](std::vector<uint8_t> &chunk) {
        while (chunk.size() < 4 * MiB) {
            chunk.insert(chunk.end(), tar.begin(), tar.end());
            chunk.insert(chunk.end(), cluster.begin(), cluster.end());
            random_bytes(gen, chunk, 2048);
            const std::vector<uint8_t> &sample = samples[next_sample++ % samples.size()];
            chunk.insert(chunk.end(), sample.begin(), sample.end());
        }
    });
    return path;
}

double seconds_of(const std::string &command) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peak_kib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// $VTMV_BENCH_DISABLE: a comma-separated list of extensions whose formats are left out of
// the default choice ("all" leaves every format out), to see what a group of formats costs.
void apply_disabled_formats() {
    const char *env = getenv("VTMV_BENCH_DISABLE");
    if (env == nullptr || *env == 0)
        return;
    const std::string list = std::string(",") + env + ",";
    for (file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        if (list == ",all," || list.find("," + std::string(row->file_hint->extension) + ",") != std::string::npos)
            row->enable = 0;
}

// $VTMV_BENCH_ONLY: a comma-separated list of extensions whose formats alone stay chosen
// (for example jpg,png,pdf,zip), to time a search of a few formats.
void apply_only_formats() {
    const char *env = getenv("VTMV_BENCH_ONLY");
    if (env == nullptr || *env == 0)
        return;
    const std::string list = std::string(",") + env + ",";
    for (file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        row->enable = list.find("," + std::string(row->file_hint->extension) + ",") != std::string::npos ? 1 : 0;
}

// The bytes this process has written so far (every write call: temporary files included).
uint64_t bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

// The files found per extension, on stderr (the counters hold only their sum).
void print_found_extensions(const std::string &kind, velto_session_t *s) {
    if (s->result_type != VELTO_RESULT_QUARNELO || s->result == nullptr)
        return;
    const auto *result = static_cast<const velto_quarnelo_result_t *>(s->result);
    std::map<std::string, uint32_t> tally;
    for (uint32_t i = 0; i < result->result_num; i++) {
        const velto_quarnelo_meta_file_t &file =
            result->blocks[i / result->block_capacity]->meta_files[i % result->block_capacity];
        tally[file.extension != nullptr ? file.extension : "?"]++;
    }
    std::string line = kind + ":";
    for (const auto &[extension, count] : tally)
        line += " " + extension + " " + std::to_string(count);
    fprintf(stderr, "%s\n", line.c_str());
}

void BM_CarveWholeDisk(benchmark::State &state, const std::string &kind) {
    const char *given = getenv("VTMV_BENCH_IMAGE");
    if (kind == "given" && (given == nullptr || *given == 0)) {
        state.SkipWithError("no image given ($VTMV_BENCH_IMAGE)");
        return;
    }
    const std::string path = kind == "given" ? std::string(given) : image(kind);
    if (path.empty()) {
        state.SkipWithError("the sample files could not be made");
        return;
    }
    std::error_code size_error;
    const uint64_t image_size = std::filesystem::file_size(path, size_error);
    // The image in the page cache, then the read speed of the machine on it.
    seconds_of("cat " + path + " > /dev/null");
    const double cat_seconds = seconds_of("cat " + path + " > /dev/null");
    if (global_vaz_velto_session == nullptr)
        global_vaz_velto_session = new_velto_session();
    velto_session_t *s = global_vaz_velto_session;
    reset_list_file_enable(list_file_enable);
    apply_disabled_formats();
    apply_only_formats();
    disk_t *disk = file_test_availability(path.c_str(), 0, 6);
    if (disk == nullptr) {
        state.SkipWithError("the image could not be opened");
        return;
    }
    disk_t *cached = new_diskcache(disk, 6); // as the service caches its disks
    const long before = peak_kib();
    uint32_t found = 0;
    double search_seconds = 0;
    const uint64_t written_before = bytes_written();
    for (auto _ : state) {
        reset_the_latter_half_of_velto_session(s);
        s->scanned_disk = cached;
        const auto t0 = std::chrono::steady_clock::now();
        velto_quarnelo_search(cached, nullptr, 0);
        search_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        found = velto_session_get_result_num(s);
    }
    const double per_search = search_seconds / (double)state.iterations();
    const double store_mib =
        (double)VELTO_QUARNELO_BLOCK_CAPACITY * sizeof(velto_quarnelo_meta_file_t) / MiB;
    state.counters["files"] = found;
    state.counters["MB/s"] = (double)image_size / 1e6 / per_search;
    state.counters["cat_MB/s"] = (double)image_size / 1e6 / cat_seconds;
    // What the searches wrote (temporary copies of found files), per search.
    state.counters["written_MB"] =
        (double)(bytes_written() - written_before) / 1e6 / (double)state.iterations();
    state.counters["ratio"] = cat_seconds / per_search;
    state.counters["peak_MiB"] = (double)(peak_kib() - before) / 1024.0;
    state.counters["store_MiB"] = store_mib;
    if (found > 0)
        print_found_extensions(kind, s);
    reset_the_latter_half_of_velto_session(s);
    cached->clean(cached);
}

BENCHMARK_CAPTURE(BM_CarveWholeDisk, zeros, std::string("zeros"))
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_CarveWholeDisk, random, std::string("random"))
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_CarveWholeDisk, dense, std::string("dense"))
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// The image named by $VTMV_BENCH_IMAGE (skipped without it).
BENCHMARK_CAPTURE(BM_CarveWholeDisk, given, std::string("given"))
    ->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
