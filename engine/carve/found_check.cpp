// found_check.cpp - written found files handed back to the candidate check, on a thread of
// the program's pool, and the three answers made of what it says.
#include "carve/found_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "browse/dir.h"
#include "carve/candidate_check.h"
#include "evidence/check_copy.h"
#include "evidence/check_jpeg.h"
#include "carve/filegen.h"
#include "core/not_whole.h"
#include "core/velto_session.h"
#include "winapi.h"

namespace {

// What is read of a file when it is taken: enough to tell its kind.
const uint32_t FOUND_HEAD = 65536;
// A run of checks: at most this many files, or files of this many bytes together.
const size_t FOUND_RUN_FILES = 32;
// The files taken and not yet looked at, past which the recovery waits: their names only,
// so that the recovery writes on while a run is judged (a large archive's check).
const size_t FOUND_QUEUE_MAX = 4096;
// A found file's bytes may give way to another file's at any sector: the unit in which a
// vouched file's unverified bytes are weighed.
const uint64_t FOUND_SECTOR = 512;
const char *const FOUND_UNVERIFIED = "its whole-file check cannot verify a part of it";
const uint64_t FOUND_RUN_BYTES = 256ull << 20;

// The first bytes of the formats with a whole-file check, as their recognisers take them.
struct found_start {
    const char *bytes;
    size_t length;
};

const found_start FOUND_STARTS[] = {
    {"\xFF\xD8\xFF", 3},      // JPEG
    {"\x89PNG\r\n\x1A\n", 8}, // PNG
    {"PK\x03\x04", 4},        // ZIP and the formats built on it
    {"PK00PK\x03\x04", 8},    // a ZIP that a spanning mark begins
    {"%PDF-", 5},             // PDF
    {"GIF87a", 6},            // GIF
    {"GIF89a", 6},
    {"OggS", 4},              // Ogg
    {"fLaC", 4},              // FLAC
    {"ID3", 3},               // MP3 after its tag
    {"\xFF\xFB", 2},          // MP3 frames (MPEG-1, -2 and -2.5 Layer III)
    {"\xFF\xFA", 2},
    {"\xFF\xF3", 2},
    {"\xFF\xF2", 2},
    {"\xFF\xE3", 2},
    {"\xFF\xE2", 2},
};

bool is_mp4(const std::vector<char> &head);

bool found_starts_checked(const std::vector<char> &head) {
    if (is_mp4(head))
        return true;
    for (const found_start &s : FOUND_STARTS)
        if (head.size() >= s.length && memcmp(head.data(), s.bytes, s.length) == 0)
            return true;
    return false;
}

bool head_starts(const std::vector<char> &head, const char *bytes, const size_t length) {
    return head.size() >= length && memcmp(head.data(), bytes, length) == 0;
}

bool is_jpeg(const std::vector<char> &head) { return head_starts(head, "\xFF\xD8\xFF", 3); }
bool is_png(const std::vector<char> &head) { return head_starts(head, "\x89PNG\r\n\x1A\n", 8); }
bool is_zip(const std::vector<char> &head) {
    return head_starts(head, "PK\x03\x04", 4) || head_starts(head, "PK00", 4);
}
bool is_pdf(const std::vector<char> &head) { return head_starts(head, "%PDF-", 5); }
bool is_gif(const std::vector<char> &head) { return head_starts(head, "GIF87a", 6) || head_starts(head, "GIF89a", 6); }
// An MP4, MOV or kin: a first box of a type its recogniser begins with.
bool is_mp4(const std::vector<char> &head) {
    if (head.size() < 8)
        return false;
    for (const char *type : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
        if (memcmp(head.data() + 4, type, 4) == 0)
            return true;
    return false;
}
bool is_ogg(const std::vector<char> &head) { return head_starts(head, "OggS", 4); }
bool is_flac(const std::vector<char> &head) { return head_starts(head, "fLaC", 4); }
bool is_mp3(const std::vector<char> &head) {
    return head_starts(head, "ID3", 3) ||
           (head.size() >= 2 && (unsigned char)head[0] == 0xFF && ((unsigned char)head[1] & 0xE0) == 0xE0 && !is_jpeg(head));
}

bool stop_asked() {
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP) != 0;
}

// The bytes of the file (descriptor fd, size bytes) at offset, as many as there are up to
// n, read by position.
std::string found_bytes(const int fd, const uint64_t size, const uint64_t offset, size_t n) {
    if (offset >= size)
        return std::string();
    if (n > size - offset)
        n = (size_t)(size - offset);
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, &out[done], n - done, (off_t)(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    out.resize(done);
    return out;
}

uint32_t found_le(const std::string &b, const size_t at, const int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | (unsigned char)b[at + i];
    return v;
}

// ---------------------------------------------------------------------------------------
// What the check cannot read to the end
// ---------------------------------------------------------------------------------------
// The candidate check answers no both for a file it finds broken and for one whose format
// it cannot read to the end: a JPEG that holds further pictures (its check becomes the
// multi-picture one), a ZIP member that is encrypted or packed by a method other than
// storing or deflating. Whole files of those kinds are common, so a refused file is looked
// at for them: one that holds any is one the check cannot vouch for. Each look says what
// it found, or nothing.

// A written file read in pieces of a MiB: the offsets of a word from one on, and the bytes
// of any range, without holding the file and without a read for each few bytes looked at.
class found_scan {
public:
    found_scan(const int fd, const uint64_t size) : fd_(fd), size_(size) {}

    // The first offset at or after from where word begins, or UINT64_MAX.
    uint64_t find(const char *word, uint64_t from) {
        const size_t n = strlen(word);
        while (from < size_) {
            if (!hold(from, n))
                return UINT64_MAX;
            const char *base = piece_.data() + (from - at_);
            const size_t room = (size_t)(at_ + length_ - from);
            const void *hit = memmem(base, room, word, n);
            if (hit != nullptr) {
                return from + (uint64_t)((const char *)hit - base);
            }
            if (at_ + length_ >= size_)
                return UINT64_MAX;
            from = at_ + length_ - (n - 1);
        }
        return UINT64_MAX;
    }
    // The bytes from offset on, as many as there are up to n: from the piece held, which
    // is read anew from offset on when it does not hold them (and n fits in a piece).
    std::string bytes(const uint64_t offset, const size_t n) {
        if (offset >= size_)
            return std::string();
        const size_t want = size_ - offset < n ? (size_t)(size_ - offset) : n;
        if (want <= PIECE && hold(offset, want))
            return piece_.substr((size_t)(offset - at_), want);
        if (offset >= at_ && offset + want <= at_ + length_)
            return piece_.substr((size_t)(offset - at_), want);
        return found_bytes(fd_, size_, offset, want);
    }

private:
    static const size_t PIECE = 1u << 20;
    // Holds a piece that begins at from with room for a word of n bytes; false at the end.
    // The piece's buffer is kept from one read to the next.
    bool hold(const uint64_t from, const size_t n) {
        if (from >= at_ && from + n <= at_ + length_)
            return true;
        const size_t want = size_ - from < PIECE ? (size_t)(size_ - from) : PIECE;
        piece_.resize(PIECE);
        size_t done = 0;
        while (done < want) {
            const ssize_t got = pread(fd_, &piece_[done], want - done, (off_t)(from + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += (size_t)got;
        }
        at_ = from;
        length_ = done;
        return length_ >= n;
    }
    int fd_;
    uint64_t size_;
    uint64_t at_ = 0;
    size_t length_ = 0; // the bytes of piece_ read
    std::string piece_;
};

// A multi-picture segment (APP2 "MPF") among the segments before the first scan. Fill
// bytes between segments are read from the held piece.
std::string jpeg_holds_pictures(const int fd, const uint64_t size) {
    found_scan jpeg(fd, size);
    uint64_t at = 2;
    for (uint64_t step = 0; at + 8 <= size; step++) {
        if (step % 65536 == 0 && stop_asked())
            return std::string();
        const std::string seg = jpeg.bytes(at, 8);
        if (seg.size() < 8 || (unsigned char)seg[0] != 0xFF)
            return std::string();
        const unsigned char marker = (unsigned char)seg[1];
        if (marker == 0xFF) {
            at++;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return std::string();
        if (marker == 0xE2 && seg.compare(4, 4, std::string("MPF\0", 4)) == 0)
            return "it holds further pictures after its own (a multi-picture segment)";
        at += 2 + ((unsigned)(unsigned char)seg[2] << 8 | (unsigned char)seg[3]);
    }
    return std::string();
}

// A member of the central directory that is encrypted or packed by another method.
std::string zip_holds_unread_members(const int fd, const uint64_t size) {
    const uint64_t tail_length = size < 65558 ? size : 65558;
    const std::string tail = found_bytes(fd, size, size - tail_length, (size_t)tail_length);
    const size_t end = tail.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > tail.size())
        return std::string();
    uint64_t directory = found_le(tail, end + 16, 4), length = found_le(tail, end + 12, 4);
    if (directory == 0xFFFFFFFFu || length == 0xFFFFFFFFu) {
        // Where the zip64 end of the directory is: its locator comes just before.
        if (end < 20 || tail.compare(end - 20, 4, std::string("PK\x06\x07", 4)) != 0)
            return std::string();
        const uint64_t at = found_le(tail, end - 20 + 8, 4) |
                            (uint64_t)found_le(tail, end - 20 + 12, 4) << 32;
        const std::string z = found_bytes(fd, size, at, 56);
        if (z.size() < 56 || z.compare(0, 4, std::string("PK\x06\x06", 4)) != 0)
            return std::string();
        length = found_le(z, 40, 4) | (uint64_t)found_le(z, 44, 4) << 32;
        directory = found_le(z, 48, 4) | (uint64_t)found_le(z, 52, 4) << 32;
    }
    if (directory >= size || length > size - directory || length > (64ull << 20))
        return std::string();
    const std::string d = found_bytes(fd, size, directory, (size_t)length);
    for (size_t p = 0; p + 46 <= d.size() && d.compare(p, 4, std::string("PK\x01\x02", 4)) == 0;) {
        if (stop_asked())
            return std::string();
        const uint32_t flags = found_le(d, p + 8, 2), method = found_le(d, p + 10, 2);
        if ((flags & 1) != 0)
            return "a member is encrypted";
        if (method != 0 && method != 8)
            return "a member is packed by method " + std::to_string(method) +
                   ", neither stored nor deflated";
        p += 46 + found_le(d, p + 28, 2) + found_le(d, p + 30, 2) + found_le(d, p + 32, 2);
    }
    return std::string();
}

std::string cannot_read_why(const int fd, const std::vector<char> &head, const uint64_t size) {
    if (is_jpeg(head))
        return jpeg_holds_pictures(fd, size);
    if (is_zip(head))
        return zip_holds_unread_members(fd, size);
    return std::string();
}

// What the whole-file check of the file's format meets first in a refused file: the
// decode of a JPEG, then the walk of its format; nothing when both read it whole (the
// check then refused it at its blocks or its size).
std::string refusal_why(FILE *f, const std::vector<char> &head, const uint64_t size) {
    using namespace carve_check;
    if (is_jpeg(head)) {
        std::string why;
        if (!decode_copy(f, size, why))
            return why;
    }
    copy_reader r(f, size);
    const char *why = nullptr;
    bool whole = true;
    if (is_jpeg(head))
        whole = jpeg_whole(r, &why);
    else if (is_png(head))
        whole = png_whole(r, &why);
    else if (is_zip(head))
        whole = zip_whole(r, &why);
    else if (is_pdf(head))
        whole = pdf_whole(r, &why);
    else if (is_gif(head))
        whole = gif_whole(r, &why);
    else if (is_mp4(head))
        whole = mp4_whole(r, &why);
    else if (is_ogg(head))
        whole = ogg_whole(r, &why);
    else if (is_flac(head))
        whole = flac_whole(r, &why);
    else if (is_mp3(head))
        whole = mp3_whole(r, &why);
    return !whole && why != nullptr ? why : std::string();
}

// The file written at path under root, opened for reading from root's descriptor.
FILE *read_back(const std::string &root, const std::string &path) {
    const int fd = open_local_read(root.c_str(), path.c_str());
    if (fd < 0)
        return nullptr;
    FILE *f = _fdopen(fd, "rb");
    if (f == nullptr)
        _close(fd);
    return f;
}

// A written file waiting for its run: open for reading, its first bytes read (what tells
// whether it is judged, and by which check). The check reads it in place, by positioned
// reads of its descriptor: nothing of it is copied anywhere.
struct waiting {
    std::string path;
    uint64_t size;
    FILE *f;
    std::vector<char> head;

    waiting(const std::string &p, const uint64_t s, const std::string &root)
        : path(p), size(s), f(root.empty() ? vtmv_fopen(p.c_str(), "rb") : read_back(root, p)) {}
    ~waiting() {
        if (f != nullptr)
            fclose(f);
    }
    waiting(const waiting &) = delete;
    waiting &operator=(const waiting &) = delete;
};

// Opens the file and reads its first bytes; nullptr for a file that is not judged.
std::unique_ptr<waiting> open_waiting(const std::string &path, const uint64_t size,
                                      const std::string &root) {
    std::unique_ptr<waiting> w(new waiting(path, size, root));
    if (w->f == nullptr)
        return nullptr;
    w->head.resize(size < FOUND_HEAD ? (size_t)size : FOUND_HEAD);
    if (fread(w->head.data(), 1, w->head.size(), w->f) != w->head.size() ||
        !found_starts_checked(w->head))
        return nullptr;
    return w;
}

// The answers of one run: the candidate check's, then, for each file it refuses, what
// refused it or what it cannot read. A stop request refuses every check it cuts short:
// nothing is said of them.
std::vector<found_answer> judge_run(std::vector<std::unique_ptr<waiting>> &files) {
    const size_t n = files.size();
    std::vector<found_answer> answers;
    if (n == 0)
        return answers;
    std::vector<uint64_t> sizes(n);
    std::vector<int> fds(n);
    for (size_t i = 0; i < n; i++) {
        sizes[i] = files[i]->size;
        fds[i] = fileno(files[i]->f);
    }
    std::unique_ptr<bool[]> accepted(new bool[n]);
    std::vector<byte_ranges> unverified(n);
    carve_candidate_files_covered(nullptr, n, sizes.data(), fds.data(), accepted.get(), unverified.data());
    if (stop_asked())
        return answers;
    for (size_t i = 0; i < n; i++) {
        waiting &w = *files[i];
        if (accepted[i]) {
            // A sector wholly inside bytes the check took as they stand could hold another
            // file's bytes unseen: the file is named with them.
            byte_ranges blind = holding_whole_clusters(unverified[i], FOUND_SECTOR, w.size);
            if (!blind.empty())
                answers.push_back({w.path, w.size, FOUND_NOT_CHECKED, FOUND_UNVERIFIED, std::move(blind)});
            continue;
        }
        struct stat st;
        if (fstat(fileno(w.f), &st) != 0 || (uint64_t)st.st_size != w.size)
            continue; // no longer the file that was written: nothing is said of it
        std::string why = cannot_read_why(fileno(w.f), w.head, w.size);
        if (!why.empty()) {
            answers.push_back({w.path, w.size, FOUND_CANNOT_VOUCH, why, {}});
            continue;
        }
        why = refusal_why(w.f, w.head, w.size);
        if (stop_asked())
            return answers;
        answers.push_back({w.path, w.size, FOUND_REFUSED, why, {}});
    }
    return answers;
}

} // namespace

size_t found_refusal_reason(void *, const uint64_t size, const int fd, char *out, const size_t n) {
    if (out == nullptr || n == 0)
        return 0;
    out[0] = '\0';
    FILE *f = fd >= 0 ? vtmv_stream_of(fd) : nullptr;
    if (f == nullptr)
        return 0;
    std::vector<char> head(size < FOUND_HEAD ? (size_t)size : FOUND_HEAD);
    const std::string bytes = found_bytes(fd, size, 0, head.size());
    std::string why;
    if (bytes.size() == head.size()) {
        std::copy(bytes.begin(), bytes.end(), head.begin());
        why = cannot_read_why(fd, head, size);
        if (why.empty())
            why = refusal_why(f, head, size);
    }
    fclose(f);
    if (why.empty() || stop_asked())
        return 0;
    const size_t length = why.size() < n ? why.size() : n - 1;
    memcpy(out, why.data(), length);
    out[length] = '\0';
    return length;
}

// The check refuses everything while another holds the recognisers' index (a search): the
// run then judges nothing. The index is taken here, before the worker starts, and let go
// once it has ended; in between only the worker uses it.
found_check_run::found_check_run() : checking_(mv_list_empty(&file_check_list.list)) {
    if (!checking_)
        return;
    carve_candidate_batch(nullptr, true);
    work_pool::start(worker_, [this] { work(); });
}

found_check_run::~found_check_run() {
    if (!checking_)
        return;
    {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
    }
    changed_.notify_all();
    work_pool::wait(worker_, false);
    carve_candidate_batch(nullptr, false);
}

// The worker opens each file taken, keeps those that are judged, and judges them once a
// run is full or no other file waits, or when finish or the end of the recovery asks.
void found_check_run::work() {
    std::vector<std::unique_ptr<waiting>> files;
    uint64_t bytes = 0;
    std::unique_lock<std::mutex> lock(m_);
    while (true) {
        changed_.wait(lock, [&] { return !queue_.empty() || closing_ || (flushing_ && !files.empty()); });
        if (!queue_.empty()) {
            const taken t = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            changed_.notify_all();
            std::unique_ptr<waiting> w = open_waiting(t.path, t.size, t.root);
            if (w) {
                bytes += w->size;
                files.push_back(std::move(w));
            }
            const bool full = files.size() >= FOUND_RUN_FILES || bytes >= FOUND_RUN_BYTES;
            lock.lock();
            held_ = files.size();
            busy_ = false;
            // A run is judged once full, or as soon as no file waits to be taken: while the
            // recovery writes files that are not judged (an archive of another kind, a
            // library), the files held are judged on the cores the writing leaves, not after
            // every copy is written.
            if (!full && (!queue_.empty() || files.empty())) {
                changed_.notify_all();
                continue;
            }
        } else if (files.empty()) {
            return; // closing, nothing left
        }
        busy_ = true;
        lock.unlock();
        std::vector<found_answer> answers = judge_run(files);
        files.clear();
        bytes = 0;
        lock.lock();
        for (found_answer &a : answers)
            answers_.push_back(std::move(a));
        held_ = 0;
        busy_ = false;
        changed_.notify_all();
    }
}

std::vector<found_answer> found_check_run::take_answers() {
    std::vector<found_answer> out;
    out.swap(answers_);
    return out;
}

std::vector<found_answer> found_check_run::add(const std::string &path, const uint64_t size,
                                               const std::string &root) {
    if (!checking_)
        return {};
    std::unique_lock<std::mutex> lock(m_);
    if (size != 0) {
        changed_.wait(lock, [this] { return queue_.size() < FOUND_QUEUE_MAX; });
        queue_.push_back({path, size, root});
        changed_.notify_all();
    }
    return take_answers();
}

std::vector<found_answer> found_check_run::finish() {
    if (!checking_)
        return {};
    std::unique_lock<std::mutex> lock(m_);
    flushing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return queue_.empty() && !busy_ && held_ == 0; });
    flushing_ = false;
    return take_answers();
}
