// check_zip.cpp - the whole-file check of a ZIP (and the formats built on it): every byte of
// the file belongs to a record the check reads. From the start, the members in a row, each
// its local header, its data (stored or deflated, with its CRC-32 and sizes as the central
// directory gives them) and its data descriptor; then the central directory, the zip64 end
// record and its locator when there are, and the end record with its comment, which ends
// the file. Names and comments read as text; members neither overlap nor leave bytes
// between them; extra blocks are walked field by field to their last byte.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory_resource>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "evidence/check_copy.h"
#include "fs/fs_bytes.h"

namespace carve_check {

namespace {

constexpr uint32_t LOCAL_HEADER = 0x04034B50;
constexpr uint32_t CENTRAL_HEADER = 0x02014B50;
constexpr uint32_t END_RECORD = 0x06054B50;
constexpr uint32_t ZIP64_END_RECORD = 0x06064B50;
constexpr uint32_t ZIP64_LOCATOR = 0x07064B50;
constexpr uint32_t DESCRIPTOR = 0x08074B50;

constexpr uint32_t ENCRYPTED = 0x0001;
constexpr uint32_t HAS_DESCRIPTOR = 0x0008;
constexpr uint32_t UTF8_TEXT = 0x0800;

// Whether n bytes read as a name (comment: a comment, where tabs and line ends belong):
// valid UTF-8 without control characters when utf8 (general flag bit 11), else code page
// 437, whose every byte from 0x20 on but 0x7F is a character.
bool reads_as_text(const unsigned char *p, const size_t n, const bool utf8, const bool comment) {
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x20) {
            if (!comment || (c != '\t' && c != '\n' && c != '\r'))
                return false;
            i++;
            continue;
        }
        if (c == 0x7F)
            return false;
        if (c < 0x80 || !utf8) {
            i++;
            continue;
        }
        const size_t length = utf8_sequence(p, i, n);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// The sizes and offset of a header, those of FFFFFFFF taken from its zip64 field.
struct wide_values {
    uint64_t plain, packed, local;
};

// Walks an extra block: every field's header and data lie inside it, and the last field
// ends at its end. The first zip64 field (tag 1) gives the values of the header that are
// FFFFFFFF, in their order (the plain size, the packed size, the offset of the local
// header); in a local header (both_sizes) it holds both sizes when it has 16 bytes or
// more, as writers put them there whatever the header says. False when the walk leaves
// bytes over or a zip64 field lacks a value the header sends to it.
bool walk_extra(const std::vector<unsigned char> &block, const bool both_sizes, wide_values *v) {
    bool zip64_seen = false;
    bool need_plain = v->plain == 0xFFFFFFFF;
    bool need_packed = v->packed == 0xFFFFFFFF;
    const bool need_local = v->local == 0xFFFFFFFF;
    size_t at = 0;
    while (at < block.size()) {
        if (block.size() - at < 4)
            return false;
        const uint32_t tag = fs_le16(block.data(), at);
        const size_t n = fs_le16(block.data(), at + 2);
        if (n > block.size() - at - 4)
            return false;
        if (tag == 1 && !zip64_seen) {
            zip64_seen = true;
            const unsigned char *f = block.data() + at + 4;
            if (both_sizes && n >= 16)
                need_plain = need_packed = true;
            size_t q = 0;
            for (const auto &[needed, value] : {std::make_pair(need_plain, &v->plain),
                                                 std::make_pair(need_packed, &v->packed),
                                                 std::make_pair(need_local, &v->local)}) {
                if (!needed)
                    continue;
                if (q + 8 > n)
                    return false;
                *value = fs_le64(f, q);
                q += 8;
            }
        }
        at += 4 + n;
    }
    return true;
}

// What the check learnt of a member, by the offset of its local header.
struct member {
    uint64_t data_end; // where its data ends
    uint32_t crc;
    uint64_t packed, plain;
    bool descriptor; // its sizes follow its data
};

// Reads n bytes at offset into out (resized to n); false when the copy holds fewer.
bool read_bytes(copy_reader &r, const uint64_t offset, const size_t n, std::vector<unsigned char> &out) {
    out.resize(n);
    return n == 0 || r.read(offset, out.data(), n) == n;
}

// Whether the descriptor of m fills the gap bytes from its data's end on: with its signature
// or without, with 4- or 8-byte sizes, giving the CRC and sizes of the central directory.
bool descriptor_fills(copy_reader &r, const member &m, const uint64_t gap) {
    const bool signed_form = gap == 16 || gap == 24;
    const unsigned width = gap == 12 || gap == 16 ? 4 : 8;
    if (gap != 12 && gap != 16 && gap != 20 && gap != 24)
        return false;
    unsigned char d[24];
    if (r.read(m.data_end, d, gap) != gap)
        return false;
    if (signed_form && fs_le32(d, 0) != DESCRIPTOR)
        return false;
    const unsigned char *v = d + (signed_form ? 4 : 0);
    const uint64_t packed = width == 4 ? fs_le32(v, 4) : fs_le64(v, 4);
    const uint64_t plain = width == 4 ? fs_le32(v, 8) : fs_le64(v, 4 + width);
    return fs_le32(v, 0) == m.crc && packed == m.packed && plain == m.plain;
}

// A member's data as its entry gives it: where it is, its sizes and CRC-32, and whether
// it is deflated (else stored).
struct member_data {
    uint64_t at, packed, plain;
    uint32_t crc;
    bool deflated;
};

// Reads members' data with one reader, one inflate state and one pair of buffers for all:
// the members of an archive are many and mostly small (a Java archive holds tens of
// thousands), so what one costs to set up counts.
class member_reader {
public:
    explicit member_reader(copy_reader &reader) : r(reader), in(CHUNK), out(CHUNK) {
        memset(&z, 0, sizeof(z));
        ready = inflateInit2(&z, -MAX_WBITS) == Z_OK;
    }
    ~member_reader() {
        if (ready)
            inflateEnd(&z);
    }
    member_reader(const member_reader &) = delete;
    member_reader &operator=(const member_reader &) = delete;

    // Nullptr when the member's data is whole: it inflates (stored: is there) to exactly
    // its size from exactly its packed bytes, with its CRC-32; else what is wrong. An
    // inflate never makes more than one byte past the member's size, nor reads past its
    // packed bytes, so that the work stays within what the entries declare.
    const char *check(const member_data &m) {
        uint32_t sum = crc32(0L, Z_NULL, 0);
        if (!m.deflated) {
            for (uint64_t at = m.at; at < m.at + m.packed;) {
                const size_t want = m.at + m.packed - at < CHUNK ? (size_t)(m.at + m.packed - at) : CHUNK;
                const size_t got = r.read(at, in.data(), want);
                if (got != want)
                    return r.stopped ? "stopped" : "a member runs past the end";
                sum = crc32(sum, in.data(), (uInt)got);
                at += got;
            }
            return sum == m.crc ? nullptr : "a member's CRC or size does not match";
        }
        if (!ready || inflateReset(&z) != Z_OK)
            return "a member does not inflate";
        uint64_t read_to = m.at;
        uint64_t made = 0;
        z.avail_in = 0;
        int res = Z_OK;
        while (res != Z_STREAM_END) {
            if (r.halted())
                return "stopped";
            if (z.avail_in == 0) {
                const uint64_t left = m.at + m.packed - read_to;
                const size_t want = left < CHUNK ? (size_t)left : CHUNK;
                const size_t got = want == 0 ? 0 : r.read(read_to, in.data(), want);
                if (got != want)
                    return r.stopped ? "stopped" : "a member runs past the end";
                if (got == 0)
                    return "a member does not inflate";
                read_to += got;
                z.next_in = in.data();
                z.avail_in = (uInt)got;
            }
            const uint64_t room = m.plain - made + 1;
            z.next_out = out.data();
            z.avail_out = room < CHUNK ? (uInt)room : CHUNK;
            const uInt offered = z.avail_out;
            res = inflate(&z, Z_NO_FLUSH);
            const size_t n = offered - z.avail_out;
            if (res != Z_OK && res != Z_STREAM_END && !(res == Z_BUF_ERROR && n == 0 && z.avail_in == 0))
                return "a member does not inflate";
            made += n;
            if (made > m.plain)
                return "a member inflates to more than its size";
            sum = crc32(sum, out.data(), (uInt)n);
        }
        if (sum != m.crc || made != m.plain || read_to - z.avail_in != m.at + m.packed)
            return "a member's CRC or size does not match";
        return nullptr;
    }

private:
    copy_reader &r;
    z_stream z;
    bool ready = false;
    std::vector<unsigned char> in, out;
};

// Below this many packed bytes in all, the members are read on the caller's thread.
constexpr uint64_t SHARED_FROM = 1u << 20;

// The members' data read as the walk of the central directory finds them. Once the members
// found hold SHARED_FROM packed bytes, a few threads (one fewer than the machine's cores,
// eight at most; each with its own reader of the copy) read them while the walk goes on;
// the walk's thread joins them at the end. The answer and its reason are one thread's:
// the first member in the central directory's order whose data is not whole.
class member_checks {
public:
    explicit member_checks(copy_reader &reader) : r(reader) {
        const unsigned int cores = std::thread::hardware_concurrency();
        helpers = cores > 9 ? 7 : cores > 2 ? cores - 2 : 0;
    }
    ~member_checks() { finish(true); }
    member_checks(const member_checks &) = delete;
    member_checks &operator=(const member_checks &) = delete;

    void add(const member_data &m) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.push_back({added++, m});
        }
        queued += m.packed;
        if (pool.empty() && helpers > 0 && queued >= SHARED_FROM && r.shareable())
            for (unsigned int t = 0; t < helpers; t++)
                pool.emplace_back([this] { work(true); });
        else if (!pool.empty())
            more.notify_one();
    }

    // Nullptr when every member added is whole, else what is wrong with the first one that
    // is not; with abandon, the members not yet read are left unread.
    const char *finish(const bool abandon) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            walked = true;
            if (abandon)
                waiting.clear();
        }
        more.notify_all();
        if (!abandon)
            work(!pool.empty());
        for (std::thread &t : pool)
            t.join();
        pool.clear();
        if (stopped)
            r.stopped = true;
        return first_why;
    }

private:
    struct job {
        size_t number;
        member_data m;
    };

    // Reads members until none is left and the walk has ended; shared: with a reader of
    // its own, as other threads read too.
    void work(const bool shared) {
        copy_reader own = copy_reader::beside(r);
        member_reader reader(shared ? own : r);
        for (;;) {
            job j;
            {
                std::unique_lock<std::mutex> lock(mutex);
                more.wait(lock, [this] { return walked || !waiting.empty(); });
                if (waiting.empty())
                    break;
                j = waiting.front();
                waiting.pop_front();
                // Members after one found wrong need no reading: the answer is that one's.
                if (j.number > first_wrong)
                    continue;
            }
            const char *why = reader.check(j.m);
            if (why != nullptr) {
                std::lock_guard<std::mutex> lock(mutex);
                if (j.number < first_wrong) {
                    first_wrong = j.number;
                    first_why = why;
                }
            }
        }
        if (own.stopped)
            stopped = true;
    }

    copy_reader &r;
    unsigned int helpers;
    std::vector<std::thread> pool;
    std::mutex mutex;
    std::condition_variable more;
    std::deque<job> waiting;
    size_t added = 0;
    uint64_t queued = 0;
    bool walked = false;
    size_t first_wrong = SIZE_MAX;
    const char *first_why = nullptr;
    std::atomic<bool> stopped{false};
};

} // namespace

bool zip_whole(copy_reader &r, const char **why) {
    // The end record and its comment end the file: within its last 64 KiB and 22 bytes.
    const uint64_t tail_length = r.size < 65557 ? r.size : 65557;
    std::vector<unsigned char> tail(tail_length);
    if (r.read(r.size - tail_length, tail.data(), tail_length) != tail_length) {
        *why = "stopped";
        return false;
    }
    int64_t end = -1;
    for (int64_t i = (int64_t)tail_length - 22; i >= 0; i--)
        if (fs_le32(tail.data(), i) == END_RECORD && (uint64_t)i + 22 + fs_le16(tail.data(), i + 20) == tail_length) {
            end = i;
            break;
        }
    if (end < 0) {
        *why = "no end of its central directory at its end";
        return false;
    }
    if (!reads_as_text(tail.data() + end + 22, fs_le16(tail.data(), end + 20), false, true)) {
        *why = "its comment does not read as text";
        return false;
    }
    const unsigned char *e = tail.data() + end;
    const uint64_t end_at = r.size - tail_length + (uint64_t)end;
    // The archive's comment reads as text, as another file's text would: not verified.
    r.leave_unverified(end_at + 22, r.size);
    uint64_t entries = fs_le16(e, 10);
    uint64_t directory_size = fs_le32(e, 12);
    uint64_t directory = fs_le32(e, 16);
    bool one_disk = fs_le16(e, 4) == 0 && fs_le16(e, 6) == 0 && fs_le16(e, 8) == entries;
    // Where the central directory ends: at the zip64 end record when its locator stands
    // right before the end record, else at the end record.
    uint64_t directory_end = end_at;
    unsigned char locator[20];
    if (end_at >= 20 && r.read(end_at - 20, locator, 20) == 20 && fs_le32(locator, 0) == ZIP64_LOCATOR) {
        const uint64_t record_at = fs_le64(locator, 8);
        unsigned char record[56];
        if (record_at > end_at - 20 || end_at - 20 - record_at != 56 || r.read(record_at, record, 56) != 56 ||
            fs_le32(record, 0) != ZIP64_END_RECORD) {
            *why = "no zip64 end of its central directory right before its locator";
            return false;
        }
        // 44 bytes after the size: a record with data after its fields is not read here.
        if (fs_le64(record, 4) != 44) {
            *why = "its zip64 end record holds data the check does not read";
            return false;
        }
        const uint64_t wide_entries = fs_le64(record, 32);
        const uint64_t wide_size = fs_le64(record, 40);
        const uint64_t wide_directory = fs_le64(record, 48);
        if ((entries != 0xFFFF && entries != wide_entries) ||
            (directory_size != 0xFFFFFFFF && directory_size != wide_size) ||
            (directory != 0xFFFFFFFF && directory != wide_directory)) {
            *why = "its end records disagree";
            return false;
        }
        one_disk = fs_le32(record, 16) == 0 && fs_le32(record, 20) == 0 && fs_le64(record, 24) == wide_entries &&
                   fs_le32(locator, 4) == 0 && fs_le32(locator, 16) <= 1;
        entries = wide_entries;
        directory_size = wide_size;
        directory = wide_directory;
        directory_end = record_at;
    } else if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory == 0xFFFFFFFF) {
        *why = "no zip64 end of its central directory";
        return false;
    }
    if (!one_disk) {
        *why = "it is a part of an archive on several disks";
        return false;
    }
    if (directory > directory_end || directory_end - directory != directory_size) {
        *why = "its central directory does not end where its end records begin";
        return false;
    }
    if (entries == 0) {
        *why = "no member";
        return false;
    }
    // Each entry takes 46 bytes of the directory at least.
    if (entries > directory_size / 46) {
        *why = "its central directory lists more members than it can hold";
        return false;
    }
    // The entries in order, each member read once: before its data is read, its local
    // header and data must lie before the central directory and clear of every member
    // read before (an entry naming a member read before names bytes read twice).
    // By the offset of the local header; its nodes come from one pool (an archive holds
    // tens of thousands of members, and each node from the heap costs).
    const size_t pooled = entries < 65536 ? (size_t)entries : 65536;
    std::pmr::monotonic_buffer_resource pool(pooled * 96);
    std::pmr::map<uint64_t, member> members(&pool);
    const uint64_t budget = inflate_budget(r.size);
    uint64_t deflated_plain = 0; // what the deflated members make, by their entries
    member_checks reads(r);
    uint64_t p = directory;
    std::vector<unsigned char> name, extra, comment;
    // A name given twice: an archive's members are named once each, so one of the two is
    // another archive's entry.
    std::unordered_set<std::string> names;
    for (uint64_t n = 0; n < entries; n++) {
        unsigned char c[46];
        if (p > directory_end || directory_end - p < 46 || r.read(p, c, 46) != 46 ||
            fs_le32(c, 0) != CENTRAL_HEADER) {
            *why = r.stopped ? "stopped" : "its central directory is cut";
            return false;
        }
        const uint32_t flags = fs_le16(c, 8);
        const uint32_t method = fs_le16(c, 10);
        const uint32_t crc = fs_le32(c, 16);
        const uint32_t name_length = fs_le16(c, 28);
        const uint32_t extra_length = fs_le16(c, 30);
        const uint32_t comment_length = fs_le16(c, 32);
        const uint64_t entry_length = 46 + (uint64_t)name_length + extra_length + comment_length;
        if (entry_length > directory_end - p || !read_bytes(r, p + 46, name_length, name) ||
            !read_bytes(r, p + 46 + name_length, extra_length, extra) ||
            !read_bytes(r, p + 46 + name_length + extra_length, comment_length, comment)) {
            *why = r.stopped ? "stopped" : "its central directory is cut";
            return false;
        }
        // A member's comment, as the archive's: read as text, not verified.
        r.leave_unverified(p + 46 + name_length + extra_length, p + entry_length);
        p += entry_length;
        const bool utf8 = (flags & UTF8_TEXT) != 0;
        if (!reads_as_text(name.data(), name.size(), utf8, false) ||
            !reads_as_text(comment.data(), comment.size(), utf8, true)) {
            *why = "a member's name or comment does not read as text";
            return false;
        }
        wide_values v = {fs_le32(c, 24), fs_le32(c, 20), fs_le32(c, 42)};
        if (!walk_extra(extra, false, &v)) {
            *why = "an extra field of its central directory runs past its block";
            return false;
        }
        const uint64_t packed = v.packed, plain = v.plain, local = v.local;
        if ((flags & ENCRYPTED) != 0 || (method != 0 && method != 8)) {
            *why = "a member is encrypted or packed by a method without a check here";
            return false;
        }
        // Clear of the members read before: it starts at or past the end of the data of
        // the one before it, and the next one starts at or past the end of its data.
        const auto next = members.lower_bound(local);
        if ((next != members.end() && next->first == local) ||
            (next != members.begin() && std::prev(next)->second.data_end > local)) {
            *why = "its members overlap";
            return false;
        }
        if (!names.emplace(name.begin(), name.end()).second) {
            *why = "two members have the same name";
            return false;
        }
        unsigned char h[30];
        if (local >= directory || directory - local < 30 || r.read(local, h, 30) != 30 ||
            fs_le32(h, 0) != LOCAL_HEADER) {
            *why = r.stopped ? "stopped" : "a member's local header is not where its central directory says";
            return false;
        }
        const uint32_t local_flags = fs_le16(h, 6);
        const uint32_t local_name = fs_le16(h, 26);
        const uint32_t local_extra = fs_le16(h, 28);
        const uint64_t data = local + 30 + local_name + local_extra;
        if (data > directory || directory - data < packed) {
            *why = "a member runs into its central directory";
            return false;
        }
        if (next != members.end() && next->first < data + packed) {
            *why = "its members overlap";
            return false;
        }
        if (!read_bytes(r, local + 30, local_name, name) ||
            !read_bytes(r, local + 30 + local_name, local_extra, extra)) {
            *why = r.stopped ? "stopped" : "a member's local header is cut";
            return false;
        }
        if (!reads_as_text(name.data(), name.size(), (local_flags & UTF8_TEXT) != 0, false)) {
            *why = "a member's name does not read as text";
            return false;
        }
        wide_values lv = {fs_le32(h, 22), fs_le32(h, 18), 0};
        if (!walk_extra(extra, true, &lv)) {
            *why = "an extra field of a local header runs past its block";
            return false;
        }
        // The local header gives the member as its entry does; with a descriptor, the
        // descriptor does instead.
        const bool descriptor = (flags & HAS_DESCRIPTOR) != 0;
        if (fs_le16(h, 8) != method || (local_flags & HAS_DESCRIPTOR) != (flags & HAS_DESCRIPTOR) ||
            (!descriptor && (fs_le32(h, 14) != crc || lv.packed != packed || lv.plain != plain))) {
            *why = "a member's local header and its entry disagree";
            return false;
        }
        if (method == 8) {
            deflated_plain += plain;
            if (deflated_plain > budget) {
                *why = "its members inflate to more than a file of its size can";
                return false;
            }
        }
        reads.add({data, packed, plain, crc, method == 8});
        members.emplace_hint(next, local, member{data + packed, crc, packed, plain, descriptor});
    }
    if (p != directory_end) {
        *why = "its central directory holds more than its entries";
        return false;
    }
    // The members in a row from the start to the central directory: after each one's
    // data, its descriptor when it has one, and nothing else.
    uint64_t expected = 0;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first != expected) {
            *why = "bytes between its members that no record accounts for";
            return false;
        }
        const member &m = it->second;
        const auto next = std::next(it);
        const uint64_t next_start = next == members.end() ? directory : next->first;
        const uint64_t gap = next_start - m.data_end;
        if (gap != 0 && !(m.descriptor && descriptor_fills(r, m, gap))) {
            *why = r.stopped ? "stopped"
                   : m.descriptor ? "a member's data descriptor is not right after its data"
                                  : "bytes between its members that no record accounts for";
            return false;
        }
        if (gap == 0 && m.descriptor) {
            *why = "a member's data descriptor is not right after its data";
            return false;
        }
        expected = next_start;
    }
    const char *wrong = reads.finish(false);
    if (wrong != nullptr) {
        *why = wrong;
        return false;
    }
    return true;
}

} // namespace carve_check
