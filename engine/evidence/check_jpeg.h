// check_jpeg.h - the decode of a JPEG by libjpeg-turbo, as the whole-file checks run it:
// from the pieces of a stream, into nothing, refused at the first error or warning. The
// check of a candidate decodes it as it is copied (jpeg_streamed), or on a worker of the
// program's pool in a run of checks (decode_pool); a PDF's DCT streams decode through
// jpeg_run. Internal to the whole-file checks and their drivers.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/work_pool.h"

namespace carve_check {

// The most that libjpeg may hold for one picture: the coefficients of a progressive or
// multi-scan picture are held whole (2 bytes a coefficient, 64 to a block, every
// component's blocks padded to whole MCUs), so a larger picture of those kinds is refused
// before its first scan is decoded. A 50-megapixel 4:2:0 photo (8192 x 6144) holds 145 MiB
// of them. A sequential picture holds one row of blocks at a time, whatever its size. The
// decodes that run together hold at most work_pool::CHARGE_BOUND, one larger than that
// alone.
const long JPEG_MEMORY = 160l << 20;
// The most that a camera's preview after a JPEG's picture may hold (a few hundred kilobytes
// as cameras write it): the copy of a candidate goes on this far past its picture's end for
// the walk to judge.
const uint64_t JPEG_TRAILER_MAX = 16u << 20;
// No real encoder writes this many scans; a file of empty scans, each over the whole
// picture, would cost its blocks' count each.
const int JPEG_SCANS_MAX = 1000;
// The blocks that a decode may take from the coded bytes it has read (from its first
// scan on: the segments before it, however large, say nothing of the picture's blocks):
// JPEG_BLOCKS_PER_BYTE for each byte, and JPEG_BLOCKS_ALLOWED besides. Huffman codes spend
// at least a bit on each block of a sequential scan (cjpeg's most even picture, all grey at
// quality 100 and 4:4:4, takes 2 to 5 bits a block; progressive scans, their runs of empty
// blocks coded at once, take some 25 blocks a byte over the whole file, and hold their
// coefficients within JPEG_MEMORY). An arithmetic coder spends next to nothing on an even
// block, so that a few bytes can declare a picture of 65,500 x 65,500 pixels that decodes
// at the rate of its blocks (a third of a microsecond each): its pictures may take
// JPEG_ARITH_BLOCKS_PER_BYTE a byte, which a photo keeps well within (cjpeg's at quality 5
// take 10 blocks a byte, at 20 two, at 75 half a block), so that a file of a megabyte costs
// about a second. The allowance lets even pictures of a million blocks pass, and bounds
// what a small file costs to a fraction of a second.
const uint64_t JPEG_BLOCKS_PER_BYTE = 256;
const uint64_t JPEG_ARITH_BLOCKS_PER_BYTE = 4;
const uint64_t JPEG_BLOCKS_ALLOWED = 1u << 20;

// Where a decode takes its bytes: the next piece (n > 0), false at the end. The piece
// stays valid until the next pull.
struct jpeg_input {
    virtual bool pull(const unsigned char **data, size_t *n) = 0;
    virtual ~jpeg_input() = default;
};

// One decode: libjpeg's state with the source and the handlers that end it at the first
// error or warning (every warning of the decoder names data it cannot take as they are),
// at a stop request, or when the input ends before the end-of-image marker.
struct jpeg_decoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    jpeg_input *input = nullptr;
    uint64_t pulled = 0;
    // The outcome: whole, and the bytes up to and with its end-of-image marker; else why.
    bool whole = false;
    uint64_t end = 0;
    bool ran_out = false;
    bool stopped = false;
    bool too_many_scans = false;
    bool too_many_blocks = false;
    bool too_large = false;
    // What the decode took: the blocks of the scans decoded (those of the scan at work as
    // far as it went), the bytes read when it last counted, the scans met; the bytes that
    // a multi-scan picture's coefficients take whole (0 for a single scan).
    uint64_t blocks = 0;
    uint64_t scan_blocks = 0;
    uint64_t read = 0;
    int scan = 0;
    uint64_t coefficients = 0;
    char message[JMSG_LENGTH_MAX] = {0};
    // What the seam watch keeps (jpeg_seams.h), in libjpeg's pool of the picture.
    void *seams = nullptr;

    // What it may decode besides per_byte blocks a coded byte: JPEG_BLOCKS_ALLOWED, or what
    // is left of it to the decodes that share one file's (the thumbnails of a JPEG).
    uint64_t allowance = JPEG_BLOCKS_ALLOWED;
    // The blocks a coded byte may give (by the picture's coding, once its header is read),
    // and the bytes read before its coded data.
    uint64_t per_byte = JPEG_BLOCKS_PER_BYTE;
    uint64_t coded_from = 0;

    // The blocks that the first bytes read may give.
    uint64_t blocks_allowed(const uint64_t bytes) const {
        return per_byte * (bytes > coded_from ? bytes - coded_from : 0) + allowance;
    }
    // What it took of its allowance.
    uint64_t allowance_used() const {
        const uint64_t own = blocks_allowed(read) - allowance;
        return blocks + scan_blocks > own ? std::min(allowance, blocks + scan_blocks - own) : 0;
    }
    std::string why() const;
    // The bounds a whole decode kept within, for the log.
    std::string kept() const;
};

// Decodes the picture that input gives, from its start-of-image marker to its end, into
// nothing: at an eighth of its size, so that only the DC of each block is transformed,
// while every coefficient is still read. The outcome is left in d.
void jpeg_run(jpeg_decoder *d, jpeg_input *input);

// A decode that takes the pieces of a stream of the copy, or of its inflated output.
struct pieces_input : jpeg_input {
    std::function<bool(const unsigned char **, size_t *)> next;
    bool pull(const unsigned char **data, size_t *n) override { return next(data, n); }
};

// The decode of a candidate as it is copied: a thread of the pool's waiters takes the
// pieces that the copy gives, at most PENDING bytes ahead of it, so that the copy stops soon
// after the first piece that the decoder refuses.
class jpeg_streamed : public jpeg_input {
public:
    jpeg_streamed() {
        pending.reserve(PENDING + 4096);
        taken.reserve(PENDING + 4096);
        work_pool::start(worker, [this] { work(); });
    }
    ~jpeg_streamed() {
        {
            std::lock_guard<std::mutex> lock(m);
            abandoned = true;
        }
        changed.notify_all();
        work_pool::wait(worker, false);
    }
    jpeg_streamed(const jpeg_streamed &) = delete;
    jpeg_streamed &operator=(const jpeg_streamed &) = delete;

    // The next bytes of the candidate; false once the decode has ended, the candidate then
    // refused (why() says why).
    bool give(const unsigned char *data, const size_t n) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [this] { return pending.size() < PENDING || done; });
        // Bytes past a picture that decoded whole are the walk's to judge (a camera's
        // preview after it, or bytes that are not the file's).
        if (done)
            return d.whole;
        pending.insert(pending.end(), data, data + n);
        given += n;
        changed.notify_all();
        return true;
    }
    // Once the whole candidate is given: whether its picture decodes whole. What follows its
    // end-of-image marker, if anything, the walk of its segments judges.
    bool finish() {
        std::unique_lock<std::mutex> lock(m);
        closed = true;
        changed.notify_all();
        changed.wait(lock, [this] { return done; });
        return d.whole;
    }
    std::string why() {
        std::lock_guard<std::mutex> lock(m);
        return d.why();
    }
    // Once it decodes whole: the bounds it kept within.
    std::string kept() {
        std::lock_guard<std::mutex> lock(m);
        return d.kept();
    }

    bool pull(const unsigned char **data, size_t *n) override {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [this] { return !pending.empty() || closed || abandoned; });
        if (abandoned || pending.empty())
            return false;
        taken.swap(pending);
        pending.clear();
        changed.notify_all();
        *data = taken.data();
        *n = taken.size();
        return true;
    }

private:
    static const size_t PENDING = 256 * 1024;

    void work() {
        jpeg_run(&d, this);
        std::lock_guard<std::mutex> lock(m);
        done = true;
        changed.notify_all();
    }

    std::mutex m;
    std::condition_variable changed;
    work_pool::kept_bytes pending; // given, not yet taken by the decoder
    work_pool::kept_bytes taken;   // what the decoder reads now
    uint64_t given = 0;
    bool closed = false;
    bool abandoned = false;
    bool done = false;
    jpeg_decoder d;
    work_pool::group worker; // last: its task starts once the rest is made
};

// Decodes the copy of a candidate (size bytes of f, from its start): its picture whole;
// what follows its end-of-image marker is the walk's to judge. why: what refused it, or
// the bounds it kept within.
bool decode_copy(FILE *f, const uint64_t size, std::string &why);

// The decodes of a run of checks (carve_candidate_accepts_many), on the pool's workers
// beside the copies of the next candidates. A single-scan picture's decode holds one row of
// blocks at a time; one of several scans holds its coefficients whole. Each decode is
// charged what it may hold, so that the decodes at work hold at most
// work_pool::CHARGE_BOUND together (one that needs more runs alone, and libjpeg refuses it
// past JPEG_MEMORY).
class decode_pool {
public:
    decode_pool() = default;
    ~decode_pool() { finish(); }
    decode_pool(const decode_pool &) = delete;
    decode_pool &operator=(const decode_pool &) = delete;

    // Hands over the flushed copy of a candidate, which the pool closes, and what its
    // decode may hold; *result is set to 1 when it decodes whole, before finish returns.
    // Waits (running decodes meanwhile) while the run has as many copies waiting as the
    // pool has workers twice.
    void submit(FILE *copy, const uint64_t size, const uint64_t memory, char *result);
    // Waits for every decode handed over.
    void finish() { work_pool::wait(decodes); }

private:
    work_pool::group decodes;
};

} // namespace carve_check
