// driver.cpp - the plain driver of a fuzz target, for compilers without libFuzzer: it feeds
// LLVMFuzzerTestOneInput each seed as it stands, then mutations of the seeds, made from a
// fixed start so that a run can be repeated, until a count or a time is reached.
//
//   fuzz_<target> [-runs=N] [-seconds=S] [-seed=K] SEED_OR_FOLDER...
//
// A seed ending in .xz is unpacked first (large crafted files keep small so). Each
// mutation starts from a seed of at most MUTATE_MAX bytes (larger ones are only replayed)
// and applies one to four edits: a byte flipped, set to a value that bounds and counts
// often take (0, 1, 0x7F, 0x80, 0xFF, or a 16- or 32-bit 0, 0xFFFF, 0xFFFFFFFF, a small
// count), a range copied over another place of the input, inserted, or removed, the input
// cut short or doubled. A failure is the sanitizers' (the target aborts) or a hang, which
// the test's timeout catches; the input at work is written to crash-<target>.bin first.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

typedef std::vector<uint8_t> bytes;

const size_t MUTATE_MAX = 256u << 10;

bool read_file(const std::string &path, bytes &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    out.clear();
    uint8_t piece[65536];
    size_t n;
    while ((n = fread(piece, 1, sizeof(piece), f)) > 0)
        out.insert(out.end(), piece, piece + n);
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

bool unxz(const bytes &packed, bytes &out) {
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, UINT64_MAX, 0) != LZMA_OK)
        return false;
    out.clear();
    z.next_in = packed.data();
    z.avail_in = packed.size();
    uint8_t piece[65536];
    lzma_ret r;
    do {
        z.next_out = piece;
        z.avail_out = sizeof(piece);
        r = lzma_code(&z, LZMA_FINISH);
        out.insert(out.end(), piece, piece + (sizeof(piece) - z.avail_out));
    } while (r == LZMA_OK);
    lzma_end(&z);
    return r == LZMA_STREAM_END;
}

bool ends_with(const std::string &s, const char *tail) {
    const size_t k = strlen(tail);
    return s.size() >= k && s.compare(s.size() - k, k, tail) == 0;
}

void add_seeds(const std::string &path, std::vector<std::pair<std::string, bytes>> &seeds) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "fuzz: no seed %s\n", path.c_str());
        exit(2);
    }
    if (S_ISDIR(st.st_mode)) {
        DIR *d = opendir(path.c_str());
        std::vector<std::string> names;
        for (dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        if (d != nullptr)
            closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &n : names)
            add_seeds(path + "/" + n, seeds);
        return;
    }
    bytes b;
    if (!read_file(path, b)) {
        fprintf(stderr, "fuzz: cannot read %s\n", path.c_str());
        exit(2);
    }
    if (ends_with(path, ".xz")) {
        bytes plain;
        if (!unxz(b, plain)) {
            fprintf(stderr, "fuzz: cannot unpack %s\n", path.c_str());
            exit(2);
        }
        b.swap(plain);
    }
    seeds.push_back({path, b});
}

// xorshift64*: the same mutations on every run of the same seed number.
struct random_bits {
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    size_t below(const size_t n) { return n == 0 ? 0 : (size_t)(next() % n); }
};

void mutate(bytes &b, random_bits &r) {
    static const uint32_t values[] = {0, 1, 2, 4, 8, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                      0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    const int edits = 1 + (int)r.below(4);
    for (int k = 0; k < edits; k++) {
        const size_t n = b.size();
        switch (r.below(8)) {
        case 0: // a bit flipped
            if (n > 0)
                b[r.below(n)] ^= (uint8_t)(1u << r.below(8));
            break;
        case 1: // a byte set to a bound
            if (n > 0)
                b[r.below(n)] = (uint8_t)values[r.below(8)];
            break;
        case 2: { // a 16- or 32-bit field set to a bound, in either byte order
            const size_t width = r.below(2) == 0 ? 2 : 4;
            if (n < width)
                break;
            const size_t at = r.below(n - width + 1);
            const uint32_t v = values[r.below(sizeof(values) / sizeof(values[0]))];
            const bool big = r.below(2) == 0;
            for (size_t i = 0; i < width; i++)
                b[at + i] = (uint8_t)(v >> (8 * (big ? width - 1 - i : i)));
            break;
        }
        case 3: { // a range copied over another place
            if (n < 2)
                break;
            const size_t from = r.below(n), to = r.below(n);
            const size_t len = 1 + r.below(std::min<size_t>(64, n - std::max(from, to)));
            memmove(&b[to], &b[from], len);
            break;
        }
        case 4: { // a range inserted
            if (n == 0 || n > MUTATE_MAX)
                break;
            const size_t from = r.below(n), len = 1 + r.below(std::min<size_t>(256, n - from));
            const bytes piece(b.begin() + (ptrdiff_t)from, b.begin() + (ptrdiff_t)(from + len));
            b.insert(b.begin() + (ptrdiff_t)r.below(n + 1), piece.begin(), piece.end());
            break;
        }
        case 5: { // a range removed
            if (n < 2)
                break;
            const size_t from = r.below(n), len = 1 + r.below(std::min<size_t>(256, n - from));
            b.erase(b.begin() + (ptrdiff_t)from, b.begin() + (ptrdiff_t)(from + len));
            break;
        }
        case 6: // cut short
            if (n > 1)
                b.resize(1 + r.below(n - 1));
            break;
        case 7: // random bytes over a short range
            for (size_t i = 0, at = r.below(n + 1), len = r.below(16); i < len && at + i < n; i++)
                b[at + i] = (uint8_t)r.next();
            break;
        }
    }
}

std::string crash_path;

void run_one(const bytes &b) {
    // Written before the run: whatever aborts it leaves the input at work behind.
    if (FILE *f = fopen(crash_path.c_str(), "wb")) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
    LLVMFuzzerTestOneInput(b.data(), b.size());
}

} // namespace

int main(int argc, char **argv) {
    long runs = 2000, seconds = 4;
    uint64_t seed = 1;
    std::vector<std::pair<std::string, bytes>> seeds;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a.rfind("-runs=", 0) == 0)
            runs = atol(a.c_str() + 6);
        else if (a.rfind("-seconds=", 0) == 0)
            seconds = atol(a.c_str() + 9);
        else if (a.rfind("-seed=", 0) == 0)
            seed = strtoull(a.c_str() + 6, nullptr, 10);
        else
            add_seeds(a, seeds);
    }
    if (seeds.empty()) {
        fprintf(stderr, "fuzz: no seeds given\n");
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    const char *slash = strrchr(argv[0], '/');
    crash_path = std::string("crash-") + (slash != nullptr ? slash + 1 : argv[0]) + ".bin";
    for (const auto &s : seeds) {
        const auto began = std::chrono::steady_clock::now();
        run_one(s.second);
        printf("seed %s (%zu bytes): %.3f s\n", s.first.c_str(), s.second.size(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    std::vector<size_t> small;
    for (size_t i = 0; i < seeds.size(); i++)
        if (seeds[i].second.size() <= MUTATE_MAX)
            small.push_back(i);
    random_bits r{seed * 0x9E3779B97F4A7C15ull + 1};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long done = 0;
    for (; !small.empty() && done < runs && std::chrono::steady_clock::now() < end; done++) {
        bytes b = seeds[small[r.below(small.size())]].second;
        mutate(b, r);
        run_one(b);
    }
    remove(crash_path.c_str());
    printf("%zu seeds replayed, %ld mutations run\n", seeds.size(), done);
    return 0;
}
