// check_zip.cpp - the whole-file check of a ZIP (and the formats built on it): every byte of
// the file belongs to a record the check reads. From the start, the members in a row, each
// its local header, its data (stored or deflated, with its CRC-32 and sizes as the central
// directory gives them) and its data descriptor; then the central directory, the zip64 end
// record and its locator when there are, and the end record with its comment, which ends
// the file. Names and comments read as text; members neither overlap nor leave bytes
// between them; extra blocks are walked field by field to their last byte. The records'
// fields are read by zip_records, as the carving walk reads them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "evidence/check_copy.h"
#include "evidence/zip_records.h"

namespace carve_check {

namespace {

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
    for (const bool with_signature : {false, true})
        for (const bool wide : {false, true}) {
            if (gap != zip_records::descriptor_length(with_signature, wide))
                continue;
            unsigned char bytes[zip_records::descriptor_length(true, true)];
            zip_records::descriptor d;
            return r.read(m.data_end, bytes, gap) == gap &&
                   zip_records::read_descriptor(bytes, gap, with_signature, wide, &d) && d.crc == m.crc &&
                   d.packed == m.packed && d.plain == m.plain;
        }
    return false;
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
// found hold SHARED_FROM packed bytes, a few threads (one fewer than the cores the process
// may run on, seven at most; each with its own reader of the copy) read them while the walk
// goes on; the walk's thread joins them at the end, so that the members are read on as many
// threads as cores. On two cores that is one helper: with none, a large archive checked
// last (a 41 MB Java archive) was read on one core while the other stood idle. The answer
// and its reason are one thread's: the first member in the central directory's order whose
// data is not whole.
class member_checks {
public:
    explicit member_checks(copy_reader &reader) : r(reader) {
        // The cores the process may run on (taskset bounds them), one left for the walk.
        const unsigned int cores = work_pool::workers();
        helpers = cores > 8 ? 7 : cores > 1 ? cores - 1 : 0;
    }
    ~member_checks() { finish(true); }
    member_checks(const member_checks &) = delete;
    member_checks &operator=(const member_checks &) = delete;

    void add(const member_data &m) {
        size_t held;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.push_back({added++, m});
            held = waiting.size();
        }
        queued += m.packed;
        // The helpers wait for members as the walk adds them: the pool's waiters, kept from
        // one archive to the next.
        if (!helping && helpers > 0 && queued >= SHARED_FROM && r.shareable()) {
            helping = true;
            for (unsigned int t = 0; t < helpers; t++)
                work_pool::start(pool, [this] { work(true); });
        } else if (helping) {
            more.notify_one();
        }
        // The walk goes faster than the reads: past WAITING_MOST members waiting, its thread
        // reads the oldest one itself, so that what waits stays small however many members
        // the archive holds.
        if (held > WAITING_MOST) {
            if (!walker)
                walker = std::make_unique<member_reader>(r);
            take_one(*walker);
        }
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
            work(helping);
        if (helping)
            work_pool::wait(pool, false);
        helping = false;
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
        while (take_one(reader, true)) {
        }
        if (own.stopped)
            stopped = true;
    }

    // Reads the oldest member waiting with reader; with wait, waits for one until the walk
    // has ended.  False when none was left.
    bool take_one(member_reader &reader, const bool wait = false) {
        job j;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (wait)
                more.wait(lock, [this] { return walked || !waiting.empty(); });
            if (waiting.empty())
                return false;
            j = waiting.front();
            waiting.pop_front();
            // Members after one found wrong need no reading: the answer is that one's.
            if (j.number > first_wrong)
                return true;
        }
        const char *why = reader.check(j.m);
        if (why != nullptr) {
            std::lock_guard<std::mutex> lock(mutex);
            if (j.number < first_wrong) {
                first_wrong = j.number;
                first_why = why;
            }
        }
        return true;
    }

    static constexpr size_t WAITING_MOST = 256;

    copy_reader &r;
    std::unique_ptr<member_reader> walker; // the walk's thread's, made when it reads members
    unsigned int helpers;
    work_pool::group pool;
    bool helping = false; // the helpers were started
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
    namespace zr = zip_records;
    // The end record and its comment end the file: within its last 64 KiB and 22 bytes.
    const uint64_t tail_length = r.size < zr::END_WITH_COMMENT ? r.size : zr::END_WITH_COMMENT;
    std::vector<unsigned char> tail(tail_length);
    if (r.read(r.size - tail_length, tail.data(), tail_length) != tail_length) {
        *why = "stopped";
        return false;
    }
    int64_t end = -1;
    zr::end_record er{};
    for (int64_t i = (int64_t)tail_length - (int64_t)zr::END_SIZE; i >= 0; i--)
        if (zr::read_end_record(tail.data() + i, tail_length - (uint64_t)i, &er) &&
            (uint64_t)i + zr::END_SIZE + er.comment_length == tail_length) {
            end = i;
            break;
        }
    if (end < 0) {
        *why = "no end of its central directory at its end";
        return false;
    }
    if (!reads_as_text(tail.data() + end + zr::END_SIZE, er.comment_length, false, true)) {
        *why = "its comment does not read as text";
        return false;
    }
    const uint64_t end_at = r.size - tail_length + (uint64_t)end;
    // The archive's comment reads as text, as another file's text would: not verified.
    r.leave_unverified(end_at + zr::END_SIZE, r.size, "the archive's comment");
    uint64_t entries = er.entries;
    uint64_t directory_size = er.directory_size;
    uint64_t directory = er.directory;
    bool one_disk = er.disk == 0 && er.directory_disk == 0 && er.disk_entries == entries;
    // Where the central directory ends: at the zip64 end record when its locator stands
    // right before the end record, else at the end record.
    uint64_t directory_end = end_at;
    unsigned char locator_bytes[zr::ZIP64_LOCATOR_SIZE];
    zr::zip64_locator locator;
    if (end_at >= zr::ZIP64_LOCATOR_SIZE &&
        r.read(end_at - zr::ZIP64_LOCATOR_SIZE, locator_bytes, zr::ZIP64_LOCATOR_SIZE) == zr::ZIP64_LOCATOR_SIZE &&
        zr::read_zip64_locator(locator_bytes, zr::ZIP64_LOCATOR_SIZE, &locator)) {
        const uint64_t locator_at = end_at - zr::ZIP64_LOCATOR_SIZE;
        unsigned char record_bytes[zr::ZIP64_END_SIZE];
        zr::zip64_end_record record;
        if (locator.record > locator_at || locator_at - locator.record != zr::ZIP64_END_SIZE ||
            r.read(locator.record, record_bytes, zr::ZIP64_END_SIZE) != zr::ZIP64_END_SIZE ||
            !zr::read_zip64_end_record(record_bytes, zr::ZIP64_END_SIZE, &record)) {
            *why = "no zip64 end of its central directory right before its locator";
            return false;
        }
        // A record with data after its fields is not read here.
        if (record.record_size != zr::ZIP64_END_FIELDS) {
            *why = "its zip64 end record holds data the check does not read";
            return false;
        }
        if ((entries != 0xFFFF && entries != record.entries) ||
            (directory_size != zr::IN_ZIP64 && directory_size != record.directory_size) ||
            (directory != zr::IN_ZIP64 && directory != record.directory)) {
            *why = "its end records disagree";
            return false;
        }
        one_disk = record.disk == 0 && record.directory_disk == 0 && record.disk_entries == record.entries &&
                   locator.record_disk == 0 && locator.disks <= 1;
        entries = record.entries;
        directory_size = record.directory_size;
        directory = record.directory;
        directory_end = locator.record;
    } else if (entries == 0xFFFF || directory_size == zr::IN_ZIP64 || directory == zr::IN_ZIP64) {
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
    if (entries > directory_size / zr::CENTRAL_SIZE) {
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
    // another archive's entry.  The names are kept as their hashes, by the offset of the
    // entry that gave each (a Java archive's tens of thousands of names held whole were
    // megabytes); where two hashes are equal, the earlier entry's name is read again.
    std::unordered_multimap<uint64_t, uint64_t> names;
    names.reserve(pooled);
    std::vector<unsigned char> earlier;
    for (uint64_t n = 0; n < entries; n++) {
        unsigned char c[zr::CENTRAL_SIZE];
        zr::central_entry ce;
        if (p > directory_end || directory_end - p < zr::CENTRAL_SIZE ||
            r.read(p, c, zr::CENTRAL_SIZE) != zr::CENTRAL_SIZE || !zr::read_central_entry(c, zr::CENTRAL_SIZE, &ce)) {
            *why = r.stopped ? "stopped" : "its central directory is cut";
            return false;
        }
        const uint32_t flags = ce.flags;
        const uint32_t method = ce.method;
        const uint32_t crc = ce.crc;
        const uint64_t name_at = p + zr::CENTRAL_SIZE;
        const uint64_t extra_at = name_at + ce.name_length;
        const uint64_t comment_at = extra_at + ce.extra_length;
        const uint64_t entry_length = ce.length();
        if (entry_length > directory_end - p || !read_bytes(r, name_at, ce.name_length, name) ||
            !read_bytes(r, extra_at, ce.extra_length, extra) || !read_bytes(r, comment_at, ce.comment_length, comment)) {
            *why = r.stopped ? "stopped" : "its central directory is cut";
            return false;
        }
        // A member's comment, as the archive's: read as text, not verified.
        r.leave_unverified(comment_at, p + entry_length, "a member's comment");
        p += entry_length;
        const bool utf8 = (flags & zr::UTF8_TEXT) != 0;
        if (!reads_as_text(name.data(), name.size(), utf8, false) ||
            !reads_as_text(comment.data(), comment.size(), utf8, true)) {
            *why = "a member's name or comment does not read as text";
            return false;
        }
        const zr::extra_block entry_extra = zr::walk_extra(extra.data(), extra.size());
        zr::wide_values v = {ce.plain, ce.packed, ce.local};
        if (!entry_extra.whole || !zr::take_zip64(entry_extra, false, &v)) {
            *why = "an extra field of its central directory runs past its block";
            return false;
        }
        const uint64_t packed = v.packed, plain = v.plain, local = v.local;
        if ((flags & zr::ENCRYPTED) != 0 || (method != 0 && method != 8)) {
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
        const uint64_t name_hash =
            std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char *>(name.data()), name.size()));
        const auto same = names.equal_range(name_hash);
        for (auto it = same.first; it != same.second; ++it) {
            unsigned char e[zr::CENTRAL_SIZE];
            zr::central_entry before;
            if (r.read(it->second, e, zr::CENTRAL_SIZE) != zr::CENTRAL_SIZE ||
                !zr::read_central_entry(e, zr::CENTRAL_SIZE, &before) ||
                !read_bytes(r, it->second + zr::CENTRAL_SIZE, before.name_length, earlier)) {
                *why = r.stopped ? "stopped" : "its central directory is cut";
                return false;
            }
            if (earlier == name) {
                *why = "two members have the same name";
                return false;
            }
        }
        names.emplace(name_hash, name_at - zr::CENTRAL_SIZE); // the entry, read again on an equal hash
        unsigned char h[zr::LOCAL_SIZE];
        zr::local_header lh;
        if (local >= directory || directory - local < zr::LOCAL_SIZE || r.read(local, h, zr::LOCAL_SIZE) != zr::LOCAL_SIZE ||
            !zr::read_local_header(h, zr::LOCAL_SIZE, &lh)) {
            *why = r.stopped ? "stopped" : "a member's local header is not where its central directory says";
            return false;
        }
        const uint64_t data = local + lh.length();
        if (data > directory || directory - data < packed) {
            *why = "a member runs into its central directory";
            return false;
        }
        if (next != members.end() && next->first < data + packed) {
            *why = "its members overlap";
            return false;
        }
        if (!read_bytes(r, local + zr::LOCAL_SIZE, lh.name_length, name) ||
            !read_bytes(r, local + zr::LOCAL_SIZE + lh.name_length, lh.extra_length, extra)) {
            *why = r.stopped ? "stopped" : "a member's local header is cut";
            return false;
        }
        if (!reads_as_text(name.data(), name.size(), (lh.flags & zr::UTF8_TEXT) != 0, false)) {
            *why = "a member's name does not read as text";
            return false;
        }
        const zr::extra_block local_extra = zr::walk_extra(extra.data(), extra.size());
        zr::wide_values lv = {lh.plain, lh.packed, 0};
        if (!local_extra.whole || !zr::take_zip64(local_extra, true, &lv)) {
            *why = "an extra field of a local header runs past its block";
            return false;
        }
        // The local header gives the member as its entry does; with a descriptor, the
        // descriptor does instead.
        const bool descriptor = (flags & zr::HAS_DESCRIPTOR) != 0;
        if (lh.method != method || (lh.flags & zr::HAS_DESCRIPTOR) != (flags & zr::HAS_DESCRIPTOR) ||
            (!descriptor && (lh.crc != crc || lv.packed != packed || lv.plain != plain))) {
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
