// check_copy.h - what the whole-file checks of guessed files share: the copy of a candidate
// read at any offset, the inflate of a zlib or deflate stream from it and what the inflates
// of one file may make, and the session's stop request. Used by the drivers
// (candidate_check.cpp) and the checks of each format (check_<format>.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>
#include <zlib.h>

#include "evidence/check_pool.h"
#include "core/not_whole.h"
#include "core/work_pool.h"

namespace carve_check {

const uint32_t BLOCK = 512;
const uint32_t CHUNK = 65536; // what the whole-file checks read of the copy at a time

// Puts a copy's stream at offset: 0, or negative on failure.
inline int copy_seek(FILE *f, const uint64_t offset) {
    return fseeko(f, (off_t)offset, SEEK_SET) == 0 ? 0 : -1;
}

// The length of the UTF-8 sequence of a character from U+0080 on that begins at p[i] (p
// holding n bytes): 2 to 4, or 0 where the bytes are no such character (a bad first or
// following byte, the sequence cut short, an overlong form, a surrogate, a point past
// U+10FFFF, a C1 control).
inline size_t utf8_sequence(const unsigned char *p, const size_t i, const size_t n) {
    const unsigned char c = p[i];
    size_t length;
    uint32_t point;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2, point = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3, point = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4, point = c & 0x07;
    else
        return 0;
    if (length > n - i)
        return 0;
    for (size_t k = 1; k < length; k++) {
        if ((p[i + k] & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (p[i + k] & 0x3F);
    }
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF) || point < 0xA0)
        return 0;
    return length;
}

// Whether the session asks to stop.
bool stop_requested();
// Where the copies of the candidates are made: $TMPDIR, else /tmp.
const char *temporary_folder();

// ---------------------------------------------------------------------------------------
// Reading the copy
// ---------------------------------------------------------------------------------------
// The copy read at any offset through a window (CHUNK bytes, or fewer for a reader that
// only peeks at scattered places); a stop request ends every read, as the end of the copy
// does. The checks read a few bytes at a time at places that jump about (a ZIP's central
// directory, then each member's local header and data), so the reads are served from a few
// aligned blocks of the copy held here, each read from the file once in one positioned read
// (the stream's position and buffer stay as they are); only a read of several blocks goes
// to the file directly.
struct copy_reader {
    FILE *f;
    uint64_t size;
    work_pool::kept_bytes window; // the thread's kept buffers: neither zeroed nor made anew
    uint64_t at = 0;
    size_t length = 0;
    bool stopped = false;
    unsigned int scans = 0; // the scans a JPEG's walk met
    // The byte ranges [from, to) of the file that the check accepted without reading them
    // as its format's (an opaque maker note, a comment, a sample's payload, padding it
    // skips): its verdict vouches for none of them. Kept sorted and merged by
    // leave_unverified, each stretch named by what it is (what: a string of the program's
    // own, as a user reads it: "the archive's comment"); a check that reads every byte
    // leaves it empty.
    byte_ranges unverified;
    void leave_unverified(uint64_t from, uint64_t to, const char *what) {
        if (to > size)
            to = size;
        if (from >= to)
            return;
        unverified.name(from, to, what);
        auto it = std::lower_bound(unverified.begin(), unverified.end(), std::make_pair(from, (uint64_t)0));
        if (it != unverified.begin() && std::prev(it)->second >= from)
            --it;
        else
            it = unverified.insert(it, {from, to});
        it->first = std::min(it->first, from);
        it->second = std::max(it->second, to);
        auto next = std::next(it);
        while (next != unverified.end() && next->first <= it->second) {
            it->second = std::max(it->second, next->second);
            next = unverified.erase(next);
        }
    }
    uint64_t coefficients = 0; // the bytes a JPEG's coefficients take whole (its frame's)

    copy_reader(FILE *file, const uint64_t file_size, const size_t window_size = CHUNK)
        : f(file), size(file_size), window(window_size) {}
    // A reader of the same copy for another thread, once shareable() holds for the one
    // given: it reads the file by positioned reads and never touches the stream.
    static copy_reader beside(const copy_reader &shared) {
        copy_reader r(shared.f, shared.size);
        r.descriptor = shared.descriptor;
        return r;
    }

    // True, from then on, once the session asks to stop.
    bool halted() {
        if (!stopped && stop_requested())
            stopped = true;
        return stopped;
    }
    // Up to n bytes at offset into out; the count read.
    size_t read(const uint64_t offset, unsigned char *out, const size_t n);
    // Whether readers of the same copy may read it on other threads at once: the copy is
    // read by positioned reads of its file, not through the stream.
    bool shareable() {
        resolve();
        return descriptor >= 0;
    }
    // The byte at offset, or -1 past the end.
    int byte(const uint64_t offset) {
        if (offset < at || offset >= at + length) {
            length = read(offset, window.data(), window.size());
            at = offset;
            if (length == 0)
                return -1;
        }
        return window[offset - at];
    }

private:
    static const uint32_t SLOT = 128u << 10; // the bytes of one held block
    static const unsigned SLOTS = 8;
    struct held_block {
        uint64_t number = UINT64_MAX; // offset / SLOT
        size_t length = 0;
        uint64_t used = 0; // when it was last read from, for the one to drop
        work_pool::kept_bytes bytes;
    };
    held_block blocks[SLOTS];
    uint64_t clock = 0;
    int descriptor = -2; // -2 until looked up, -1 when the copy has none (read through f)
    void resolve();
    // Up to n bytes at offset straight from the file (n within the copy's size).
    size_t read_file(const uint64_t offset, unsigned char *out, const size_t n);
    // The block holding offset, read when it is not held; nullptr when it cannot be.
    const held_block *block_at(const uint64_t offset);
};

// What the inflates of one file may make in all. A deflate stream can make about a
// thousand bytes of each of its own, so that a file of such streams would cost minutes;
// documents and archives make a few times their size, rarely more than a few dozen.
uint64_t inflate_budget(const uint64_t size);

// What one stream of a document may make: a fixed allowance, and a ratio to the bytes of
// the stream read so far, so that a stream that makes a thousand bytes of each of its own
// is refused after making little more than the allowance.
bool inflate_within_ratio(const uint64_t made, const uint64_t used);

// A zlib stream (raw: a bare deflate stream) from offset on, inflated a piece at a time.
// Each piece is taken from the budget; a stream that would make more than is left fails,
// as does one that makes more than inflate_within_ratio allows when ratio is set.
class inflater {
public:
    // The thread's kept inflate state, reset, and its kept buffers.
    inflater(copy_reader &reader, const uint64_t offset, const bool raw, uint64_t *budget,
             const bool ratio = false)
        : r(reader), start(offset), at(offset), left(budget), kept(take_inflate(raw)), z(kept ? *kept : spare),
          in(CHUNK), out(CHUNK), capped(ratio) {
        state = kept != nullptr ? RUNNING : FAILED;
        z.next_in = nullptr;
        z.avail_in = 0;
    }
    ~inflater() { give_inflate(kept); }
    inflater(const inflater &) = delete;
    inflater &operator=(const inflater &) = delete;

    // The next piece of the output; false once there is none (ended() tells whether the
    // stream ended whole, its checksum matching).
    bool next(const unsigned char **data, size_t *n);
    // Reads the rest of the output; whether the stream ended whole.
    bool drain() {
        const unsigned char *data;
        size_t n;
        while (next(&data, &n)) {
        }
        return ended();
    }
    bool ended() const { return state == ENDED; }
    // Whether it failed for making more than the budget or the ratio left it.
    bool over_budget() const { return over; }
    // The bytes of the stream read so far, and the bytes made.
    uint64_t used() const { return at - start - z.avail_in; }
    uint64_t made() const { return produced; }

private:
    enum { RUNNING, ENDED, FAILED } state;
    copy_reader &r;
    uint64_t start;
    uint64_t at;
    uint64_t *left;
    z_stream spare = {}; // stands for the stream when none could be made
    z_stream *kept;
    z_stream &z;
    bool input_done = false;
    bool over = false;
    uint64_t produced = 0;
    work_pool::kept_bytes in;
    work_pool::kept_bytes out;
    bool capped;
};

// The whole-file checks: each walks the copy of a candidate whose format's file check kept
// its whole size, and tells whether every byte it vouches for is its format's; why: what
// refused it.
bool jpeg_whole(copy_reader &r, const char **why);
bool png_whole(copy_reader &r, const char **why);
bool zip_whole(copy_reader &r, const char **why);
bool pdf_whole(copy_reader &r, const char **why);
bool gif_whole(copy_reader &r, const char **why);
bool mp4_whole(copy_reader &r, const char **why);
bool ogg_whole(copy_reader &r, const char **why);
bool flac_whole(copy_reader &r, const char **why);
bool mp3_whole(copy_reader &r, const char **why);

} // namespace carve_check
