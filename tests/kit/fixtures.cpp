// fixtures.cpp - fixture folder, SHA-256 and private image copies (see fixtures.h).
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

std::string fixtures_dir() {
    const char *dir = std::getenv("VTMV_FIXTURES");
    // A std::string must not be built from a null pointer, so an unset variable becomes an empty
    // string here.
    return dir ? std::string(dir) : std::string();
}

std::string fixture_path(const std::string &name) {
    std::string dir = fixtures_dir();
    if (dir.empty())
        return {};
    fs::path p = fs::path(dir) / name;
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path answer false instead of
    // throwing; a directory of that name also gives "".
    return fs::is_regular_file(p, ec) ? p.string() : std::string();
}

std::string source_dir() {
    const char *source = std::getenv("VTMV_SOURCE_DIR");
    // An empty variable counts as unset, so the compiled-in root is used in both cases.
    return source != nullptr && *source != '\0' ? source : VTMV_SOURCE_ROOT;
}

std::vector<uint8_t> committed_image(const std::string &name) {
    const std::string path = source_dir() + "/tests/fixtures/" + name + ".xz";
    std::vector<uint8_t> bytes;
    FILE *in = popen(("xz -dc '" + path + "'").c_str(), "r");
    if (in == nullptr)
        return bytes;
    unsigned char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof(block), in)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    // fread returns 0 at the end and on an error alike, so the exit status of xz decides: when it
    // is not 0, bytes already unpacked are dropped and the caller never gets a partial image.
    if (pclose(in) != 0)
        bytes.clear();
    return bytes;
}

namespace {

// FIPS 180-4 SHA-256.
struct Sha256 {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block[64] = {};
    // Stays below 64 between calls, because update() compresses a block as soon as it is full.
    size_t used = 0;
    uint64_t total = 0;

    // n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
    // value.
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress(const uint8_t *b) {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        // Words are read big-endian whatever the host's byte order: bytes 61 62 63 80 (hex) give
        // 0x61626380. The casts come before the shifts so that no signed int overflows.
        for (int i = 0; i < 16; i++)
            w[i] = uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 |
                   uint32_t(b[4 * i + 2]) << 8 | uint32_t(b[4 * i + 3]);
        for (int i = 16; i < 64; i++) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; i++) {
            uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        // The rounds worked on copies; adding them to the old h carries the state from block to
        // block.
        h[0] += a; h[1] += bb; h[2] += c; h[3] += d;
        h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }

    void update(const uint8_t *p, size_t n) {
        total += n;
        while (n > 0) {
            // Fills the block only up to its end: with used 60 and n 10, 4 bytes complete the
            // block, it is compressed, and the other 6 start the next one.
            size_t take = std::min(n, sizeof block - used);
            std::memcpy(block + used, p, take);
            used += take;
            p += take;
            n -= take;
            if (used == sizeof block) {
                compress(block);
                used = 0;
            }
        }
    }

    // Finishes the hash by feeding the padding through update(), which alters the state, so call
    // it once and add no data afterwards.
    std::string hex() {
        // Taken before padding, since update() counts the padding bytes in total too.
        uint64_t bits = total * 8;
        uint8_t pad = 0x80;
        update(&pad, 1);
        pad = 0;
        // Leaves exactly 8 bytes for the length. After a 60-byte message and the 0x80 byte, used
        // is 61, so three zeros complete that block and 56 more go into another.
        while (used != 56)
            update(&pad, 1);
        // The length goes in high byte first; its eighth byte fills the block and triggers the
        // last compress().
        for (int i = 7; i >= 0; i--) {
            uint8_t byte = uint8_t(bits >> (8 * i));
            update(&byte, 1);
        }
        std::string out;
        char buf[9];
        for (uint32_t v : h) {
            std::snprintf(buf, sizeof buf, "%08x", v);
            out += buf;
        }
        return out;
    }
};

bool all_zero(const char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

} // namespace

std::string sha256_hex(const void *data, size_t size) {
    Sha256 s;
    s.update(static_cast<const uint8_t *>(data), size);
    return s.hex();
}

std::string sha256_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    Sha256 s;
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        // The last read usually comes up short and sets the fail state, yet gcount() still tells
        // how many bytes arrived, so they are hashed before the loop tests the stream again.
        s.update(reinterpret_cast<const uint8_t *>(buf.data()), size_t(in.gcount()));
    }
    if (in.bad())
        return {};
    return s.hex();
}

// Failures are reported through error_ with path_ left empty, which is what makes ok() false;
// path_ is set only after the whole copy has succeeded.
FixtureCopy::FixtureCopy(const std::string &name) {
    std::string src = fixture_path(name);
    if (src.empty()) {
        error_ = "fixture " + name + " not found in VTMV_FIXTURES=\"" + fixtures_dir() + "\"";
        return;
    }
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) {
        error_ = "no temporary folder: " + ec.message();
        return;
    }
    std::random_device rd;
    for (int tries = 0; tries < 100 && dir_.empty(); tries++) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "vtmv-fixture-%08x", unsigned(rd()));
        fs::path d = tmp / leaf;
        // Returns false when the name already exists, so the loop tries another random one and
        // never adopts a folder that was there before.
        if (fs::create_directory(d, ec))
            dir_ = d.string();
    }
    if (dir_.empty()) {
        error_ = "cannot make a folder under " + tmp.string();
        return;
    }
    // Only the last part of name is kept, as dir_ has no subfolders: "a/b.img" is copied to b.img.
    fs::path dst = fs::path(dir_) / fs::path(name).filename();
    std::ifstream in(src, std::ios::binary);
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    Sha256 sum;
    std::vector<char> buf(64 * 1024);
    uint64_t size = 0;
    while (in && out) {
        in.read(buf.data(), std::streamsize(buf.size()));
        size_t got = size_t(in.gcount());
        if (got == 0)
            break;
        // Zero chunks are hashed as well, since a hole reads back as zeros and unchanged() hashes
        // the whole copy.
        sum.update(reinterpret_cast<const uint8_t *>(buf.data()), got);
        if (all_zero(buf.data(), got))
            out.seekp(std::streamoff(got), std::ios::cur);   // leave a hole
        else
            out.write(buf.data(), std::streamsize(got));
        size += got;
    }
    // Reaching the end of the input sets its fail bit too, so only bad() marks a real read error.
    bool failed = in.bad() || !out;
    // Closing first flushes buffered bytes to the file before its size is set.
    out.close();
    if (!failed) {
        fs::resize_file(dst, size, ec);   // a trailing hole still counts in the size
        failed = bool(ec);
    }
    if (failed) {
        error_ = "cannot copy " + src + " to " + dst.string();
        return;
    }
    path_ = dst.string();
    sha256_ = sum.hex();
}

FixtureCopy::~FixtureCopy() {
    // dir_ is also set when the copying itself failed, so a partial copy is removed too. The
    // error_code keeps the destructor from throwing on a failed removal.
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

bool FixtureCopy::unchanged() const {
    // An unreadable copy hashes to "", which cannot equal the stored 64 digits, so a deleted file
    // counts as changed.
    return ok() && sha256_file(path_) == sha256_;
}
