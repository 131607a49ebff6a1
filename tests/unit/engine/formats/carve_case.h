// carve_case.h - a format's checks driven over bytes the way the search drives them: the
// header check on a 65536-byte view from the candidate block, the data check on each pair
// of 512-byte blocks as the file grows, the file check on a temporary copy of what was
// carved, then the minimum size.  And the picture samples made by the Debian tools.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "carve/filegen.h"
#include "fixtures.h"

namespace carve_case {

typedef std::vector<uint8_t> Bytes;

// Big- and little-endian puts into a byte vector that grows as needed.
struct Writer {
    Bytes b;
    explicit Writer(size_t n = 0) : b(n, 0) {}
    void need(size_t end) {
        if (b.size() < end)
            b.resize(end, 0);
    }
    Writer &u8(size_t o, uint8_t v) { need(o + 1); b[o] = v; return *this; }
    Writer &le16(size_t o, uint16_t v) { need(o + 2); b[o] = v & 0xFF; b[o + 1] = v >> 8; return *this; }
    Writer &le32(size_t o, uint32_t v) { need(o + 4); for (int i = 0; i < 4; i++) b[o + i] = (v >> (8 * i)) & 0xFF; return *this; }
    Writer &be16(size_t o, uint16_t v) { need(o + 2); b[o] = v >> 8; b[o + 1] = v & 0xFF; return *this; }
    Writer &be32(size_t o, uint32_t v) { need(o + 4); for (int i = 0; i < 4; i++) b[o + i] = (v >> (8 * (3 - i))) & 0xFF; return *this; }
    Writer &be64(size_t o, uint64_t v) { need(o + 8); for (int i = 0; i < 8; i++) b[o + i] = (v >> (8 * (7 - i))) & 0xFF; return *this; }
    Writer &str(size_t o, const char *s) { return raw(o, s, strlen(s)); }
    Writer &raw(size_t o, const void *p, size_t n) { need(o + n); memcpy(&b[o], p, n); return *this; }
    Writer &bytes(size_t o, std::initializer_list<uint8_t> v) { need(o + v.size()); std::copy(v.begin(), v.end(), b.begin() + o); return *this; }
};

// Pseudo-random filler that no signature is likely to match in.
inline Bytes filler(size_t n, uint32_t seed = 12345) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

struct Result {
    bool accepted = false;
    std::string extension;
    uint64_t size = 0;          // the kept size, 0 when rejected
    uint64_t carved = 0;        // the size the data check ended the file at
    uint64_t min_filesize = 0;
    uint64_t calculated_file_size = 0; // as the header check left it
    uint64_t offset_error = 0, offset_ok = 0;
    int32_t time = 0;
    data_check_t last = DC_CONTINUE;
};

// A record with no file in progress (block size 512), as at the start of a search.
inline file_recovery_t idle_record() {
    file_recovery_t r;
    memset(&r, 0, sizeof(r));
    reset_file_recovery(&r);
    r.blocksize = 512;
    return r;
}

// Runs check at offset start of disk (the file in progress, when given, is the current
// file) and, when it accepts, carves the file until its data check stops it, the disk
// ends or max_filesize is reached.  name is the recorded name the file gets.
inline Result carve(header_check_t check, const Bytes &disk, size_t start, const file_hint_t *hint,
                    const file_recovery_t *current = nullptr, const char *name = ".0/f0000001") {
    Result out;
    Bytes view(65536, 0);
    if (start < disk.size())
        memcpy(view.data(), disk.data() + start, std::min<size_t>(65536, disk.size() - start));
    file_recovery_t idle = idle_record();
    file_recovery_t fr = idle_record();
    fr.location.start = start;
    if (check(view.data(), 65536, 0, current != nullptr ? current : &idle, &fr) == 0)
        return out;
    out.accepted = true;
    out.extension = fr.extension != nullptr ? fr.extension : "";
    out.min_filesize = fr.min_filesize;
    out.calculated_file_size = fr.calculated_file_size;
    out.time = fr.time;
    static file_stat_t stat;
    stat.file_hint = hint;
    fr.file_stat = &stat;
    snprintf(fr.filename, sizeof(fr.filename), "%s.%s", name, out.extension.c_str());
    fr.handle = tmpfile();
    uint8_t window[1024];
    memset(window, 0, sizeof(window));
    if (start >= 512)
        memcpy(window, disk.data() + start - 512, 512);
    for (size_t off = start; off < disk.size(); off += 512) {
        memset(window + 512, 0, 512);
        memcpy(window + 512, disk.data() + off, std::min<size_t>(512, disk.size() - off));
        fwrite(window + 512, 1, 512, fr.handle);
        data_check_t res = DC_CONTINUE;
        if (fr.data_check != nullptr)
            res = fr.data_check(window, 1024, &fr);
        fr.file_size += 512;
        out.last = res;
        if (res == DC_STOP)
            break;
        if (res == DC_ERROR) {
            fr.file_size = 0;
            break;
        }
        if (hint->max_filesize != 0 && fr.file_size >= hint->max_filesize)
            break;
        memcpy(window, window + 512, 512);
    }
    fflush(fr.handle);
    out.carved = fr.file_size;
    if (fr.file_size > 0 && fr.file_check != nullptr)
        fr.file_check(&fr);
    if (fr.file_size < fr.min_filesize)
        fr.file_size = 0;
    out.size = fr.file_size;
    out.offset_error = fr.offset_error;
    out.offset_ok = fr.offset_ok;
    out.time = fr.time;
    fclose(fr.handle);
    return out;
}

// The sample between filler: 512 bytes before, at least 64 KiB after.
inline Bytes in_filler(const Bytes &sample, size_t after = 65536) {
    Bytes disk = filler(512);
    disk.insert(disk.end(), sample.begin(), sample.end());
    const Bytes tail = filler(after, 777);
    disk.insert(disk.end(), tail.begin(), tail.end());
    return disk;
}

inline Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder of the picture samples, made once (under a lock, as tests run in parallel)
// by tests/fixtures/pictures/make_pictures.sh into the fixture folder.
inline std::string samples_dir() {
    std::string base = fixtures_dir();
    if (base.empty())
        base = "/tmp";
    const std::string dir = base + "/pictures";
    const std::string stamp = dir + "/.made";
    const std::string lock_path = base + "/pictures.lock";
    const int lock = open(lock_path.c_str(), O_CREAT | O_RDWR, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    if (access(stamp.c_str(), F_OK) != 0) {
        const char *source = getenv("VTMV_SOURCE_DIR");
        const std::string script = std::string(source != nullptr ? source : ".") +
                                   "/tests/fixtures/pictures/make_pictures.sh";
        const std::string command = "bash '" + script + "' '" + dir + "' >/dev/null 2>&1 && touch '" + stamp + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "making the picture samples failed: " << command;
    }
    if (lock >= 0)
        close(lock);
    return dir;
}

inline Bytes sample(const std::string &name) {
    const Bytes b = read_file(samples_dir() + "/" + name);
    EXPECT_FALSE(b.empty()) << "missing picture sample " << name;
    return b;
}

} // namespace carve_case
