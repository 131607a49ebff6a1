// recognizer_kit.h - driving format units the way the search loop does, without a disk:
// the signature index over chosen formats, a header lookup on the 65536 bytes a header
// check is given, data checks in 512-byte steps over 1024-byte windows, the file check
// over a temporary stream, then the minimum size.  Every header goes through the index,
// so a wrong signature byte or offset in a unit's registration fails its tests.
//
// A recogniser test is mostly one table of cases:
//
//     #include "recognizer_kit.h"
//     #include "formats/file_png.h"
//     using namespace recognizer_kit;
//
//     TEST(Png, Headers) {
//         const Bytes good = png_of({chunk("IHDR", 13), chunk("IEND", 0)});
//         Bytes bad = good;
//         bad[12] = '1';                      // the first chunk type must be letters
//         run_cases({
//             {.name = "png", .bytes = good, .format = &file_hint_png,
//              .size = int64_t(good.size()), .signature = {0, 8}},
//             {.name = "bad chunk type", .bytes = bad, .format = &file_hint_png, .accepted = false},
//             {.name = "mng", .bytes = mng, .format = &file_hint_png, .extension = "mng", .size = CARVED},
//             {.name = "beside jpg", .bytes = good, .format = &file_hint_png,
//              .enabled = {&file_hint_png, &file_hint_jpg}},
//         });
//     }
//
// A case's bytes start the header block (512 bytes of filler before it, `after` bytes of
// filler behind it); only the case's format is enabled unless `enabled` names the formats,
// and `current` puts a file of a format in progress.  run_case checks whether a format took
// the block and which, the extension, the kept size (a byte count, CARVED or UNCHECKED) and
// the minimum size; with `signature` = {offset, length} it also checks that the index
// matched exactly those bytes and that the block with the first or the last of them changed
// is not taken.  It returns the Result for further checks.  Designated fields must keep the
// order of the struct.
//
// For one-off checks, carve(format or formats or index, disk, start) gives the same Result
// for any disk bytes and start.  RecognizerIndex, run_data_check and run_file_check drive
// the three steps one at a time.  The signature index is process-wide: one RecognizerIndex
// (or carve or run_case, which make their own) at a time.
//
// Every signature a unit registers needs one header in a RECOGNIZER_SIGNATURES table of its
// test file (see the end of this file): the list-wide test fails on a signature without one.
//
// For a whole search over a disk image (found files, names, lost partitions) use
// tests/kit/carvekit.h.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "carve/filegen.h"
#include "fixtures.h"

// The index of the given formats, all enabled, for the life of the object.
class RecognizerIndex {
public:
    RecognizerIndex(std::initializer_list<const file_hint_t *> hints)
        : RecognizerIndex(std::vector<const file_hint_t *>(hints)) {}
    explicit RecognizerIndex(const std::vector<const file_hint_t *> &hints) {
        if (live() != 0)
            ADD_FAILURE() << "a second signature index while one is in use";
        live()++;
        for (const file_hint_t *h : hints)
            rows_.push_back({h, 1});
        rows_.push_back({nullptr, 0});
        stats_ = init_file_stats(rows_.data());
    }
    ~RecognizerIndex() {
        free_header_check();
        free(stats_);
        live()--;
    }
    RecognizerIndex(const RecognizerIndex &) = delete;
    RecognizerIndex &operator=(const RecognizerIndex &) = delete;

    // The statistics record of a format (what a file in progress of that format carries).
    file_stat_t *stat(const file_hint_t *hint) const {
        for (file_stat_t *s = stats_; s->file_hint != nullptr; s++)
            if (s->file_hint == hint)
                return s;
        return nullptr;
    }
    // A file in progress of the given format (or none).
    file_recovery_t in_progress(const file_hint_t *hint) const {
        file_recovery_t fr{};
        INIT_MV_LIST_HEAD(&fr.location.list);
        fr.file_stat = hint ? stat(hint) : nullptr;
        return fr;
    }
    // The format whose header check accepts bytes[offset..] (padded with filler to 65536
    // bytes), or nullptr; fresh receives the new file.
    const file_hint_t *header(const std::string &bytes, size_t offset, file_recovery_t &fresh,
                              const file_recovery_t *current = nullptr, unsigned char filler = 0) const {
        const unsigned char *data = reinterpret_cast<const unsigned char *>(bytes.data());
        const file_check_t *hit = offset < bytes.size()
                                      ? lookup(data + offset, bytes.size() - offset, fresh, current, filler)
                                      : lookup(data, 0, fresh, current, filler);
        return hit != nullptr ? hit->file_stat->file_hint : nullptr;
    }
    // The same over size bytes at data; answers the signature that matched (its offset,
    // value and format), or nullptr.
    const file_check_t *lookup(const unsigned char *data, size_t size, file_recovery_t &fresh,
                               const file_recovery_t *current = nullptr, unsigned char filler = 0) const {
        std::vector<unsigned char> block(65536, filler);
        std::memcpy(block.data(), data, std::min(size, block.size()));
        if (fresh.blocksize == 0)
            fresh.blocksize = 512;
        // The search's idle record carries its block size too.
        file_recovery_t none = in_progress(nullptr);
        none.blocksize = fresh.blocksize;
        file_check_t *hit = header_check_lookup(block.data(), 65536, 0, current ? current : &none, &fresh);
        if (hit == nullptr)
            return nullptr;
        fresh.file_stat = hit->file_stat;
        return hit;
    }
    // Every signature placed in the index.
    std::vector<const file_check_t *> signatures() const {
        std::vector<const file_check_t *> out;
        struct mv_list_head *node_pos;
        mv_list_for_each(node_pos, &file_check_list.list) {
            const file_check_list_t *node = mv_list_entry(node_pos, file_check_list_t, list);
            for (const file_check_t &bucket : node->file_checks)
                for (const struct mv_list_head *pos = bucket.list.next; pos != &bucket.list; pos = pos->next)
                    out.push_back(mv_list_entry(const_cast<struct mv_list_head *>(pos), file_check_t, list));
        }
        return out;
    }

private:
    static int &live() {
        static int count = 0;
        return count;
    }
    std::vector<file_enable_t> rows_;
    file_stat_t *stats_ = nullptr;
};

// Runs fr's data check over bytes from the header block on, 512 bytes a block, with the
// previous block and the current one in a 1024-byte window (zeros before the header) and
// file_size counting the bytes before the current block.  Returns the size reached when
// the check stops (the stopping block included), 0 when it answers DC_ERROR, or the whole
// length (rounded up to blocks) when it never stops or fr has no data check.
inline uint64_t run_data_check(file_recovery_t &fr, const std::string &bytes) {
    const size_t blocks = (bytes.size() + 511) / 512;
    fr.file_size = 0;
    std::vector<unsigned char> window(1024, 0);
    for (size_t k = 0; k < blocks; k++) {
        std::memmove(window.data(), window.data() + 512, 512);
        std::fill(window.begin() + 512, window.end(), 0);
        std::memcpy(window.data() + 512, bytes.data() + k * 512, std::min<size_t>(512, bytes.size() - k * 512));
        const data_check_t res = fr.data_check ? fr.data_check(window.data(), 1024, &fr) : DC_CONTINUE;
        fr.file_size += 512;
        if (res == DC_STOP)
            return fr.file_size;
        if (res == DC_ERROR) {
            fr.file_size = 0;
            return 0;
        }
    }
    return fr.file_size;
}

// Runs fr's file check over a temporary stream holding carved (file_size = its length);
// returns the final file_size (0: rejected).  Without a file check the size stays.
inline uint64_t run_file_check(file_recovery_t &fr, const std::string &carved) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return 0;
    fwrite(carved.data(), 1, carved.size(), f);
    fflush(f);
    fr.handle = f;
    fr.file_size = carved.size();
    if (fr.file_check != nullptr)
        fr.file_check(&fr);
    fclose(f);
    fr.handle = nullptr;
    return fr.file_size;
}

namespace recognizer_kit {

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

// The sample between filler: 512 bytes before, `after` bytes behind.
inline Bytes in_filler(const Bytes &sample, size_t after = 65536) {
    Bytes disk = filler(512);
    disk.insert(disk.end(), sample.begin(), sample.end());
    const Bytes tail = filler(after, 777);
    disk.insert(disk.end(), tail.begin(), tail.end());
    return disk;
}

// n bytes of lines of plain text, as a text file written over another file's clusters
// leaves them.
inline Bytes text_of(const size_t n) {
    const std::string line = "Trackpoint 48.1372 11.5756 lat lon ele 519.0 Zeit 2024-05-01 ";
    Bytes b;
    while (b.size() < n)
        b.insert(b.end(), line.begin(), line.end());
    b.resize(n);
    return b;
}

inline Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder of a group's samples ("pictures", "media"), made once (under a lock, as tests
// run in parallel) by tests/fixtures/<group>/make_<group>.sh into the fixture folder, and
// made again when the script has changed since (the stamp holds a digest of the script).
inline std::string samples_dir(const std::string &group = "pictures") {
    std::string base = fixtures_dir();
    if (base.empty())
        base = "/tmp";
    const std::string dir = base + "/" + group;
    const std::string stamp = dir + "/.made";
    const std::string lock_path = base + "/" + group + ".lock";
    const int lock = open(lock_path.c_str(), O_CREAT | O_RDWR, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    const char *source = getenv("VTMV_SOURCE_DIR");
    const std::string script = std::string(source != nullptr ? source : ".") + "/tests/fixtures/" + group +
                               "/make_" + group + ".sh";
    const Bytes text = read_file(script);
    const std::string digest =
        std::to_string(std::hash<std::string>{}(std::string(text.begin(), text.end())));
    const Bytes made = read_file(stamp);
    if (std::string(made.begin(), made.end()) != digest) {
        const std::string command = "bash '" + script + "' '" + dir + "' >/dev/null 2>&1 && printf %s '" +
                                    digest + "' > '" + stamp + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "making the " << group << " samples failed: " << command;
    }
    if (lock >= 0)
        close(lock);
    return dir;
}

inline Bytes sample(const std::string &name, const std::string &group = "pictures") {
    const Bytes b = read_file(samples_dir(group) + "/" + name);
    EXPECT_FALSE(b.empty()) << "missing " << group << " sample " << name;
    return b;
}

// A record with no file in progress (block size 512), as at the start of a search.
inline file_recovery_t idle_record() {
    file_recovery_t r;
    memset(&r, 0, sizeof(r));
    reset_file_recovery(&r);
    r.blocksize = 512;
    return r;
}

struct Result {
    bool accepted = false;
    const file_hint_t *by = nullptr; // the format whose signature and header check took it
    uint32_t signature_offset = 0;   // where that signature stands in the block
    std::string signature;           // its bytes
    std::string extension;
    uint64_t size = 0;          // the kept size, 0 when rejected
    uint64_t carved = 0;        // the size the data check ended the file at
    uint64_t min_filesize = 0;
    uint64_t calculated_file_size = 0; // as the header check left it
    uint64_t offset_error = 0, offset_ok = 0;
    int32_t time = 0;
    data_check_t last = DC_CONTINUE;
};

// Looks up the block at offset start of disk in index (current, when given, is the file in
// progress) and, when a format takes it, carves the file as the search does: the data check
// on each 512-byte block in a window with the block before it, until it answers DC_STOP
// (the block kept) or DC_ERROR (nothing kept), the disk ends or the format's max_filesize
// is reached; then the file check over a temporary copy of what was carved, then the
// minimum size.  name is the recorded name the file gets (its extension added).
inline Result carve(const RecognizerIndex &index, const Bytes &disk, size_t start,
                    const file_recovery_t *current = nullptr, const char *name = ".0/f0000001") {
    Result out;
    file_recovery_t fr = idle_record();
    fr.location.start = start;
    const file_check_t *hit = start < disk.size() ? index.lookup(disk.data() + start, disk.size() - start, fr, current)
                                                  : index.lookup(disk.data(), 0, fr, current);
    if (hit == nullptr)
        return out;
    out.accepted = true;
    out.by = hit->file_stat->file_hint;
    out.signature_offset = hit->offset;
    out.signature.assign(reinterpret_cast<const char *>(hit->value), hit->length);
    out.extension = fr.extension != nullptr ? fr.extension : "";
    out.min_filesize = fr.min_filesize;
    out.calculated_file_size = fr.calculated_file_size;
    out.time = fr.time;
    const uint64_t max_filesize = out.by->max_filesize;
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
        if (max_filesize != 0 && fr.file_size >= max_filesize)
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

// The same with only the given formats enabled.
inline Result carve(const std::vector<const file_hint_t *> &enabled, const Bytes &disk, size_t start,
                    const file_recovery_t *current = nullptr, const char *name = ".0/f0000001") {
    const RecognizerIndex index(enabled);
    return carve(index, disk, start, current, name);
}

// The same with one format enabled.
inline Result carve(const file_hint_t *format, const Bytes &disk, size_t start,
                    const file_recovery_t *current = nullptr, const char *name = ".0/f0000001") {
    return carve(std::vector<const file_hint_t *>{format}, disk, start, current, name);
}

// Expected sizes of a case besides a byte count.
constexpr int64_t UNCHECKED = -1; // the size is not looked at
constexpr int64_t CARVED = -2;    // kept as carved: the file check left the carved size

// Where a format's signature stands in a case's bytes.
struct Signature {
    int64_t at = UNCHECKED;
    size_t length = 0;
};

struct Case {
    std::string name = {};
    Bytes bytes = {};                            // the start of the header block
    const file_hint_t *format = nullptr;         // the format under test
    bool accepted = true;                        // false: no enabled format may take the block
    const file_hint_t *by = nullptr;             // the format that takes it (nullptr: format)
    std::string extension = {};                  // the found file's ("": by's or format's)
    int64_t size = UNCHECKED;                    // kept size after the data and file checks
    int64_t min_filesize = UNCHECKED;            // as the header check sets it
    Signature signature = {};                    // the registered signature that must match
    std::vector<const file_hint_t *> enabled = {}; // the formats enabled (empty: format alone)
    const file_hint_t *current = nullptr;        // a file of this format is in progress
    size_t after = 65536;                        // filler bytes behind the case's bytes
};

// The case's bytes in filler, carved with the case's formats enabled.
inline Result carve_case(const Case &c, const Bytes &bytes) {
    std::vector<const file_hint_t *> enabled = c.enabled;
    if (enabled.empty())
        enabled.push_back(c.format);
    const RecognizerIndex index(enabled);
    file_recovery_t current{};
    if (c.current != nullptr) {
        current = index.in_progress(c.current);
        current.blocksize = 512;
        current.file_size = 65536;
        EXPECT_NE(current.file_stat, nullptr) << "the format in progress is not enabled";
    }
    return carve(index, in_filler(bytes, c.after), 512, c.current != nullptr ? &current : nullptr);
}

// Runs one case (its bytes at offset 512 of in_filler(bytes, after)) and checks what it
// expects.  With a signature given, the lookup must have matched exactly those bytes, and
// the same bytes with the first or the last byte of the signature changed must not be
// taken by the format.
inline Result run_case(const Case &c) {
    SCOPED_TRACE("case \"" + c.name + "\"");
    const Result r = carve_case(c, c.bytes);
    EXPECT_EQ(r.accepted, c.accepted);
    if (!c.accepted || !r.accepted)
        return r;
    const file_hint_t *by = c.by != nullptr ? c.by : c.format;
    EXPECT_EQ(r.by, by) << "taken by " << (r.by != nullptr ? r.by->description : "none");
    EXPECT_EQ(r.extension, !c.extension.empty() ? c.extension : std::string(by->extension));
    if (c.size == CARVED) {
        EXPECT_EQ(r.size, r.carved);
    } else if (c.size >= 0) {
        EXPECT_EQ(r.size, static_cast<uint64_t>(c.size));
    }
    if (c.min_filesize >= 0) {
        EXPECT_EQ(r.min_filesize, static_cast<uint64_t>(c.min_filesize));
    }
    if (c.signature.at >= 0) {
        const size_t at = static_cast<size_t>(c.signature.at);
        if (c.signature.length == 0 || at + c.signature.length > c.bytes.size()) {
            ADD_FAILURE() << "the signature lies outside the case's bytes";
            return r;
        }
        EXPECT_EQ(r.signature_offset, at);
        EXPECT_EQ(r.signature, std::string(c.bytes.begin() + at, c.bytes.begin() + at + c.signature.length));
        for (size_t k : {size_t{0}, c.signature.length - 1}) {
            Bytes miss = c.bytes;
            miss[at + k] ^= 0x40;
            const Result m = carve_case(c, miss);
            EXPECT_FALSE(m.accepted && m.by == by) << "taken with signature byte " << k << " changed";
        }
    }
    return r;
}

inline void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases)
        run_case(c);
}

// The signature tables of every recogniser test file.  Each unit's test file gives one header
// per signature its unit registers (cases with `signature` set):
//
//     RECOGNIZER_SIGNATURES(png_signatures) {
//         return {{.name = "png", .bytes = ..., .format = &file_hint_png, .signature = {0, 8}}};
//     }
//
// test_registered_signatures.cpp runs them all, checks that every signature the built units
// register has a header in one of them, and that each header is still taken by its own
// format with every unit enabled.
typedef std::vector<Case> (*SignatureTable)();
inline std::vector<SignatureTable> &signature_tables() {
    static std::vector<SignatureTable> tables;
    return tables;
}
struct SignatureTableEntry {
    explicit SignatureTableEntry(SignatureTable table) { signature_tables().push_back(table); }
};
// Every case of every table, in the order the tables were registered.
inline std::vector<Case> all_signature_cases() {
    std::vector<Case> all;
    for (SignatureTable table : signature_tables()) {
        std::vector<Case> cases = table();
        all.insert(all.end(), cases.begin(), cases.end());
    }
    return all;
}

} // namespace recognizer_kit

#define RECOGNIZER_SIGNATURES(name)                                                              \
    static std::vector<recognizer_kit::Case> name();                                             \
    static const recognizer_kit::SignatureTableEntry name##_entry(&name);                        \
    static std::vector<recognizer_kit::Case> name()
