// candidate_check.cpp - a guessed file judged by its format's recogniser.
#include "carve/candidate_check.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include <jerror.h>
#include <jpeglib.h>

#include "carve/file_list.h"
#include "carve/filegen.h"
#include "core/log.h"
#include "core/velto_session.h"
#include "formats/file_jpg.h"
#include "formats/file_pdf.h"
#include "formats/file_png.h"
#include "formats/file_zip.h"
#include "fs/fs_bytes.h"
#include "winapi.h"

namespace {

const uint32_t BLOCK = 512;
const uint32_t HEAD = 65536;  // what the search's lookup looks at from a block on
const uint32_t CHUNK = 65536; // what the whole-file checks read of the copy at a time

bool stop_requested() {
    return global_vaz_velto_session != nullptr &&
           check_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP) != 0;
}

const char *temporary_folder() {
    const char *env = std::getenv("TMPDIR");
    return env != nullptr && *env != 0 ? env : "/tmp";
}

// ---------------------------------------------------------------------------------------
// Reading the copy
// ---------------------------------------------------------------------------------------
// The copy read at any offset through a window (CHUNK bytes, or fewer for a reader that
// only peeks at scattered places); a stop request ends every read, as the end of the copy
// does.
struct copy_reader {
    FILE *f;
    uint64_t size;
    std::vector<unsigned char> window;
    uint64_t at = 0;
    size_t length = 0;
    bool stopped = false;
    unsigned int scans = 0; // the scans a JPEG's walk met
    uint64_t coefficients = 0; // the bytes a JPEG's coefficients take whole (its frame's)

    copy_reader(FILE *file, const uint64_t file_size, const size_t window_size = CHUNK)
        : f(file), size(file_size), window(window_size) {}

    // True, from then on, once the session asks to stop.
    bool halted() {
        if (!stopped && stop_requested())
            stopped = true;
        return stopped;
    }
    // Up to n bytes at offset into out; the count read.
    size_t read(const uint64_t offset, unsigned char *out, const size_t n) {
        if (offset >= size || halted())
            return 0;
        const size_t wanted = (uint64_t)n < size - offset ? n : (size_t)(size - offset);
        if (my_fseek(f, (int64_t)offset, SEEK_SET) < 0)
            return 0;
        return fread(out, 1, wanted, f);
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
};

// What the inflates of one file may make in all. A deflate stream can make about a
// thousand bytes of each of its own, so that a file of such streams would cost minutes;
// documents and archives make a few times their size, rarely more than a few dozen.
uint64_t inflate_budget(const uint64_t size) { return (256ull << 20) + 64 * size; }

// What one stream of a document may make: a fixed allowance, and a ratio to the bytes of
// the stream read so far, so that a stream that makes a thousand bytes of each of its own
// is refused after making little more than the allowance.
bool inflate_within_ratio(const uint64_t made, const uint64_t used) {
    return made <= (64ull << 20) + 32 * used;
}

// A zlib stream (raw: a bare deflate stream) from offset on, inflated a piece at a time.
// Each piece is taken from the budget; a stream that would make more than is left fails,
// as does one that makes more than inflate_within_ratio allows when ratio is set.
class inflater {
public:
    inflater(copy_reader &reader, const uint64_t offset, const bool raw, uint64_t *budget,
             const bool ratio = false)
        : r(reader), start(offset), at(offset), left(budget), in(CHUNK), out(CHUNK), capped(ratio) {
        memset(&z, 0, sizeof(z));
        state = inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) == Z_OK ? RUNNING : FAILED;
        initialised = state == RUNNING;
    }
    ~inflater() {
        if (initialised)
            inflateEnd(&z);
    }
    inflater(const inflater &) = delete;
    inflater &operator=(const inflater &) = delete;

    // The next piece of the output; false once there is none (ended() tells whether the
    // stream ended whole, its checksum matching).
    bool next(const unsigned char **data, size_t *n) {
        while (state == RUNNING) {
            if (r.halted()) {
                state = FAILED;
                break;
            }
            if (z.avail_in == 0 && !input_done) {
                const size_t got = r.read(at, in.data(), CHUNK);
                if (got == 0)
                    input_done = true;
                at += got;
                z.next_in = in.data();
                z.avail_in = (uInt)got;
            }
            z.next_out = out.data();
            z.avail_out = CHUNK;
            const int res = inflate(&z, Z_NO_FLUSH);
            const size_t made = CHUNK - z.avail_out;
            if (res == Z_STREAM_END)
                state = ENDED;
            else if ((res != Z_OK && res != Z_BUF_ERROR) || (made == 0 && input_done && z.avail_in == 0))
                state = FAILED;
            if (made > 0) {
                if (capped && !inflate_within_ratio(produced + made, used())) {
                    state = FAILED;
                    over = true;
                    return false;
                }
                if (left != nullptr) {
                    if (made > *left) {
                        state = FAILED;
                        over = true;
                        return false;
                    }
                    *left -= made;
                }
                produced += made;
                *data = out.data();
                *n = made;
                return true;
            }
        }
        return false;
    }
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
    z_stream z;
    bool initialised = false;
    bool input_done = false;
    bool over = false;
    uint64_t produced = 0;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
    bool capped;
};

// ---------------------------------------------------------------------------------------
// JPEG: no text in the entropy-coded data
// ---------------------------------------------------------------------------------------
// The bytes of one 512-byte block of the copy that lie in entropy-coded data read as text:
// ASCII letters and white space or UTF-8 sequences (cut at the block's edges), zeros
// allowed after them, at least 16 text bytes in at least 64 bytes of such data. Coded data
// is close to random: 64 such bytes in a row come from another file.
bool reads_as_text(const std::vector<unsigned char> &b) {
    if (b.size() < 64)
        return false;
    size_t i = 0;
    size_t text = 0;
    while (i < b.size() && i < 3 && (b[i] & 0xC0) == 0x80)
        i++, text++;
    while (i < b.size()) {
        const unsigned char c = b[i];
        if (c == 0) {
            i++;
            continue;
        }
        if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F)) {
            i++, text++;
            continue;
        }
        size_t follow = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 9;
        if (follow == 9)
            return false;
        size_t k = 1;
        for (; k <= follow && i + k < b.size(); k++)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
        i += k;
        text += k;
    }
    return text >= 16;
}

// The bytes that the coefficients of the frame whose header begins at p take when they are
// held whole (2 bytes each, 64 to a block, every component's blocks padded to whole MCUs).
uint64_t frame_coefficients(copy_reader &r, const uint64_t p) {
    const int y_hi = r.byte(p + 1), y_lo = r.byte(p + 2);
    const int x_hi = r.byte(p + 3), x_lo = r.byte(p + 4);
    const int count = r.byte(p + 5);
    if (y_hi < 0 || y_lo < 0 || x_hi < 0 || x_lo < 0 || count <= 0)
        return 0;
    const uint64_t height = (uint64_t)(y_hi << 8 | y_lo), width = (uint64_t)(x_hi << 8 | x_lo);
    std::vector<int> h, v;
    for (int k = 0; k < count; k++) {
        const int hv = r.byte(p + 7 + 3 * (uint64_t)k);
        if (hv <= 0)
            return 0;
        h.push_back(std::max(1, hv >> 4));
        v.push_back(std::max(1, hv & 15));
    }
    const uint64_t h_max = (uint64_t)*std::max_element(h.begin(), h.end());
    const uint64_t v_max = (uint64_t)*std::max_element(v.begin(), v.end());
    const uint64_t mcus_across = (width + 8 * h_max - 1) / (8 * h_max);
    const uint64_t mcus_down = (height + 8 * v_max - 1) / (8 * v_max);
    uint64_t bytes = 0;
    for (size_t k = 0; k < h.size(); k++)
        bytes += mcus_across * (uint64_t)h[k] * mcus_down * (uint64_t)v[k] * 64 * 2;
    return bytes;
}

// Walks the segments and scans from the start of image to its end; the copy must end with
// the end-of-image marker and hold no block of coded data that reads as text.
bool jpeg_whole(copy_reader &r, const char **why) {
    uint64_t p = 2;
    std::vector<unsigned char> coded; // the coded bytes of the current block
    uint64_t coded_block = 0;
    auto note = [&](const uint64_t at, const int c) {
        if (at / BLOCK != coded_block) {
            if (reads_as_text(coded))
                return false;
            coded.clear();
            coded_block = at / BLOCK;
        }
        coded.push_back((unsigned char)c);
        return true;
    };
    // n coded bytes from at on, as note takes them one by one.
    auto note_run = [&](uint64_t at, const unsigned char *bytes, size_t n) {
        while (n > 0) {
            if (at / BLOCK != coded_block) {
                if (reads_as_text(coded))
                    return false;
                coded.clear();
                coded_block = at / BLOCK;
            }
            const size_t in_block = (size_t)(BLOCK - at % BLOCK);
            const size_t k = n < in_block ? n : in_block;
            coded.insert(coded.end(), bytes, bytes + k);
            at += k;
            bytes += k;
            n -= k;
        }
        return true;
    };
    while (true) {
        if (r.byte(p) != 0xFF) {
            *why = "a segment does not start with a marker";
            return false;
        }
        int m = r.byte(p + 1);
        while (m == 0xFF) {
            p++;
            m = r.byte(p + 1);
        }
        if (m < 0)
            break;
        if (m == 0xD9) {
            if (p + 2 != r.size) {
                *why = "the end of the picture is not the end of the file";
                return false;
            }
            if (reads_as_text(coded)) {
                *why = "a block of its coded data reads as text";
                return false;
            }
            return true;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
            continue;
        }
        const int hi = r.byte(p + 2);
        const int lo = r.byte(p + 3);
        if (hi < 0 || lo < 0)
            break;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
            r.coefficients = std::max(r.coefficients, frame_coefficients(r, p + 4));
        p += 2 + (uint64_t)(hi << 8 | lo);
        if (m != 0xDA)
            continue;
        r.scans++;
        // The coded data after a scan's header: FF only before 00 (stuffing), a restart
        // marker or the marker that ends the scan. The bytes up to the next FF are taken a
        // run at a time from the reader's window.
        while (true) {
            const int c = r.byte(p);
            if (c < 0)
                break;
            if (c == 0xFF) {
                const int next = r.byte(p + 1);
                if (next != 0 && !(next >= 0xD0 && next <= 0xD7))
                    break;
                if (!note(p, c) || !note(p + 1, next)) {
                    *why = "a block of its coded data reads as text";
                    return false;
                }
                p += 2;
                continue;
            }
            const unsigned char *run = r.window.data() + (p - r.at);
            const size_t left = (size_t)(r.at + r.length - p);
            const void *ff = memchr(run, 0xFF, left);
            const size_t n = ff != nullptr ? (size_t)((const unsigned char *)ff - run) : left;
            if (!note_run(p, run, n)) {
                *why = "a block of its coded data reads as text";
                return false;
            }
            p += n;
        }
    }
    *why = r.stopped ? "stopped" : "it ends inside a segment";
    return false;
}

// ---------------------------------------------------------------------------------------
// JPEG: every scan decoded
// ---------------------------------------------------------------------------------------
// The most that libjpeg may hold for one picture: the coefficients of a progressive or
// multi-scan picture are held whole (2 bytes a coefficient, 3 coefficients a pixel at
// 4:4:4, 1.5 at 4:2:0), so a larger picture of those kinds is refused. A sequential
// picture holds one row of blocks at a time.
const long JPEG_MEMORY = 64l << 20;
// No real encoder writes this many scans; a file of empty scans, each over the whole
// picture, would cost its blocks' count each.
const int JPEG_SCANS_MAX = 1000;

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
    char message[JMSG_LENGTH_MAX] = {0};

    std::string why() const {
        if (stopped)
            return "stopped";
        if (ran_out)
            return "its data ends before its end-of-image marker";
        if (too_many_scans)
            return "more than " + std::to_string(JPEG_SCANS_MAX) + " scans";
        return std::string("it does not decode cleanly: ") + message;
    }
};

jpeg_decoder *decoder_of(j_common_ptr c) { return (jpeg_decoder *)c->client_data; }

void jpeg_on_error(j_common_ptr c) {
    jpeg_decoder *d = decoder_of(c);
    (*c->err->format_message)(c, d->message);
    longjmp(d->jump, 1);
}

void jpeg_on_message(j_common_ptr c, const int level) {
    if (level >= 0)
        return; // a trace message
    jpeg_on_error(c);
}

void jpeg_no_output(j_common_ptr) {}

void jpeg_source_start(j_decompress_ptr) {}

void jpeg_source_end(j_decompress_ptr) {}

boolean jpeg_source_fill(j_decompress_ptr c) {
    jpeg_decoder *d = decoder_of((j_common_ptr)c);
    const unsigned char *data = nullptr;
    size_t n = 0;
    if (!d->input->pull(&data, &n) || n == 0) {
        d->ran_out = true;
        longjmp(d->jump, 1);
    }
    d->pulled += n;
    d->src.next_input_byte = data;
    d->src.bytes_in_buffer = n;
    return TRUE;
}

void jpeg_source_skip(j_decompress_ptr c, long count) {
    jpeg_decoder *d = decoder_of((j_common_ptr)c);
    if (count <= 0)
        return;
    while ((size_t)count > d->src.bytes_in_buffer) {
        count -= (long)d->src.bytes_in_buffer;
        d->src.bytes_in_buffer = 0;
        jpeg_source_fill(c);
    }
    d->src.next_input_byte += count;
    d->src.bytes_in_buffer -= (size_t)count;
}

void jpeg_on_progress(j_common_ptr c) {
    jpeg_decoder *d = decoder_of(c);
    if (stop_requested())
        d->stopped = true;
    else if (((j_decompress_ptr)c)->input_scan_number > JPEG_SCANS_MAX)
        d->too_many_scans = true;
    else
        return;
    longjmp(d->jump, 1);
}

// Decodes the picture that input gives, from its start-of-image marker to its end, into
// nothing: at an eighth of its size, so that only the DC of each block is transformed,
// while every coefficient is still read. The outcome is left in d. No object with a
// destructor lives here: libjpeg's errors come back by longjmp.
void jpeg_run(jpeg_decoder *d, jpeg_input *input) {
    j_decompress_ptr c = &d->cinfo;
    memset(c, 0, sizeof(*c));
    d->input = input;
    c->err = jpeg_std_error(&d->err);
    d->err.error_exit = jpeg_on_error;
    d->err.emit_message = jpeg_on_message;
    d->err.output_message = jpeg_no_output;
    if (setjmp(d->jump) != 0) {
        jpeg_destroy_decompress(c);
        d->whole = false;
        return;
    }
    jpeg_create_decompress(c);
    c->client_data = d;
    c->mem->max_memory_to_use = JPEG_MEMORY;
    d->src.init_source = jpeg_source_start;
    d->src.fill_input_buffer = jpeg_source_fill;
    d->src.skip_input_data = jpeg_source_skip;
    d->src.resync_to_restart = jpeg_resync_to_restart;
    d->src.term_source = jpeg_source_end;
    d->src.next_input_byte = nullptr;
    d->src.bytes_in_buffer = 0;
    c->src = &d->src;
    d->progress.progress_monitor = jpeg_on_progress;
    c->progress = &d->progress;
    jpeg_read_header(c, TRUE);
    c->scale_num = 1;
    c->scale_denom = 8;
    c->dct_method = JDCT_IFAST;
    c->do_fancy_upsampling = FALSE;
    c->do_block_smoothing = FALSE;
    jpeg_start_decompress(c);
    JSAMPARRAY rows = (*c->mem->alloc_sarray)((j_common_ptr)c, JPOOL_IMAGE,
                                              c->output_width * c->output_components,
                                              (JDIMENSION)c->rec_outbuf_height);
    while (c->output_scanline < c->output_height)
        jpeg_read_scanlines(c, rows, (JDIMENSION)c->rec_outbuf_height);
    jpeg_finish_decompress(c);
    d->end = d->pulled - d->src.bytes_in_buffer;
    d->whole = true;
    jpeg_destroy_decompress(c);
}

// A decode that takes the pieces of a stream of the copy, or of its inflated output.
struct pieces_input : jpeg_input {
    std::function<bool(const unsigned char **, size_t *)> next;
    bool pull(const unsigned char **data, size_t *n) override { return next(data, n); }
};

// The decode of a candidate as it is copied: its own thread takes the pieces that the copy
// gives, at most PENDING bytes ahead of it, so that the copy stops soon after the first
// piece that the decoder refuses.
class jpeg_streamed : public jpeg_input {
public:
    jpeg_streamed() : worker([this] { work(); }) {}
    ~jpeg_streamed() {
        {
            std::lock_guard<std::mutex> lock(m);
            abandoned = true;
        }
        changed.notify_all();
        worker.join();
    }
    jpeg_streamed(const jpeg_streamed &) = delete;
    jpeg_streamed &operator=(const jpeg_streamed &) = delete;

    // The next bytes of the candidate; false once the decode has ended, the candidate then
    // refused (why() says why).
    bool give(const unsigned char *data, const size_t n) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [this] { return pending.size() < PENDING || done; });
        if (done)
            return false;
        pending.insert(pending.end(), data, data + n);
        given += n;
        changed.notify_all();
        return true;
    }
    // Once the whole candidate is given: whether it decodes whole, its end-of-image marker
    // its last bytes.
    bool finish() {
        std::unique_lock<std::mutex> lock(m);
        closed = true;
        changed.notify_all();
        changed.wait(lock, [this] { return done; });
        return d.whole && d.end == given;
    }
    std::string why() {
        std::lock_guard<std::mutex> lock(m);
        if (d.whole)
            return "the end of the picture is not the end of the file";
        return d.why();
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
    std::vector<unsigned char> pending; // given, not yet taken by the decoder
    std::vector<unsigned char> taken;   // what the decoder reads now
    uint64_t given = 0;
    bool closed = false;
    bool abandoned = false;
    bool done = false;
    jpeg_decoder d;
    std::thread worker; // last: it starts once the rest is made
};

// Decodes the copy of a candidate (size bytes of f, from its start): whole, with its
// end-of-image marker its last bytes. why: what refused it.
bool decode_copy(FILE *f, const uint64_t size, std::string &why) {
    if (my_fseek(f, 0, SEEK_SET) < 0) {
        why = "its copy cannot be read";
        return false;
    }
    std::vector<unsigned char> piece(CHUNK);
    uint64_t at = 0;
    pieces_input input;
    input.next = [&](const unsigned char **out, size_t *n) {
        if (at >= size)
            return false;
        const size_t want = size - at < CHUNK ? (size_t)(size - at) : (size_t)CHUNK;
        const size_t got = fread(piece.data(), 1, want, f);
        at += got;
        *out = piece.data();
        *n = got;
        return got > 0;
    };
    jpeg_decoder d;
    jpeg_run(&d, &input);
    if (d.whole && d.end == size)
        return true;
    why = d.whole ? "the end of the picture is not the end of the file" : d.why();
    return false;
}

// The decodes of a run of checks (carve_candidate_accepts_many), on worker threads beside
// the copies of the next candidates. A single-scan picture's decode holds one row of blocks
// at a time; one of several scans holds its coefficients whole. Each decode is charged
// what it may hold, and the decodes at work and waiting hold at most JPEG_MEMORY together
// (one that needs more runs alone, and libjpeg refuses it past JPEG_MEMORY), so the run
// holds no more than one check of the largest picture.
class decode_pool {
public:
    explicit decode_pool(const unsigned int workers) {
        for (unsigned int i = 0; i < workers; i++)
            threads.emplace_back([this] { work(); });
    }
    ~decode_pool() { finish(); }
    decode_pool(const decode_pool &) = delete;
    decode_pool &operator=(const decode_pool &) = delete;

    // Hands over the flushed copy of a candidate, which the pool closes, and what its
    // decode may hold; *result is set to 1 when it decodes whole, before finish returns.
    // Waits while the pool holds as many copies, or as much memory, as it may.
    void submit(FILE *copy, const uint64_t size, const uint64_t memory, char *result) {
        std::unique_lock<std::mutex> lock(m);
        room.wait(lock, [this, memory] {
            return queue.size() < 2 * threads.size() &&
                   (charged == 0 || charged + memory <= (uint64_t)JPEG_MEMORY);
        });
        charged += memory;
        queue.push_back({copy, size, memory, result});
        ready.notify_one();
    }
    // Waits for every decode handed over.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(m);
            closing = true;
        }
        ready.notify_all();
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }

private:
    struct job {
        FILE *copy;
        uint64_t size;
        uint64_t memory;
        char *result;
    };

    void work() {
        while (true) {
            job j;
            {
                std::unique_lock<std::mutex> lock(m);
                ready.wait(lock, [this] { return !queue.empty() || closing; });
                if (queue.empty())
                    return;
                j = queue.front();
                queue.erase(queue.begin());
                room.notify_all();
            }
            std::string why;
            *j.result = decode_copy(j.copy, j.size, why) ? 1 : 0;
            if (*j.result == 0)
                log_info("guess: jpg of %llu bytes refused: %s\n", (unsigned long long)j.size,
                         why.c_str());
            fclose(j.copy);
            std::lock_guard<std::mutex> lock(m);
            charged -= j.memory;
            room.notify_all();
        }
    }

    std::mutex m;
    std::condition_variable ready;
    std::condition_variable room;
    std::vector<job> queue;
    uint64_t charged = 0; // what the decodes waiting and at work may hold
    bool closing = false;
    std::vector<std::thread> threads;
};

// ---------------------------------------------------------------------------------------
// PNG: every chunk's CRC
// ---------------------------------------------------------------------------------------
bool png_whole(copy_reader &r, const char **why) {
    uint64_t p = 8;
    std::vector<unsigned char> buffer(CHUNK);
    while (true) {
        unsigned char head[8];
        if (r.read(p, head, 8) != 8)
            break;
        const uint64_t length = fs_be32(head, 0);
        uint32_t sum = crc32(0L, head + 4, 4);
        uint64_t at = p + 8;
        const uint64_t end = at + length;
        if (end + 4 > r.size)
            break;
        while (at < end) {
            const size_t want = end - at < CHUNK ? (size_t)(end - at) : CHUNK;
            const size_t got = r.read(at, buffer.data(), want);
            if (got != want) {
                *why = r.stopped ? "stopped" : "a chunk runs past the end";
                return false;
            }
            sum = crc32(sum, buffer.data(), (uInt)got);
            at += got;
        }
        unsigned char stored[4];
        if (r.read(end, stored, 4) != 4)
            break;
        if (sum != fs_be32(stored, 0)) {
            *why = "a chunk's CRC does not match";
            return false;
        }
        p = end + 4;
        if (memcmp(head + 4, "IEND", 4) == 0) {
            if (p == r.size)
                return true;
            *why = "its end chunk is not the end of the file";
            return false;
        }
    }
    *why = r.stopped ? "stopped" : "a chunk runs past the end";
    return false;
}

// ---------------------------------------------------------------------------------------
// ZIP: every member's CRC
// ---------------------------------------------------------------------------------------

bool zip_whole(copy_reader &r, const char **why) {
    // The end of the central directory: within the last 64 KiB and 22 bytes.
    const uint64_t tail_length = r.size < 65557 ? r.size : 65557;
    std::vector<unsigned char> tail(tail_length);
    if (r.read(r.size - tail_length, tail.data(), tail_length) != tail_length) {
        *why = "stopped";
        return false;
    }
    int64_t end = -1;
    for (int64_t i = (int64_t)tail_length - 22; i >= 0; i--)
        if (fs_le32(tail.data(), i) == 0x06054B50) {
            end = i;
            break;
        }
    if (end < 0) {
        *why = "no end of its central directory";
        return false;
    }
    uint64_t entries = fs_le16(tail.data(), end + 10);
    uint64_t directory = fs_le32(tail.data(), end + 16);
    const uint64_t end_at = r.size - tail_length + (uint64_t)end;
    if (entries == 0xFFFF || directory == 0xFFFFFFFF) {
        unsigned char locator[20];
        unsigned char record[56];
        if (end_at < 20 || r.read(end_at - 20, locator, 20) != 20 || fs_le32(locator, 0) != 0x07064B50 ||
            r.read(fs_le64(locator, 8), record, 56) != 56 || fs_le32(record, 0) != 0x06064B50) {
            *why = "no zip64 end of its central directory";
            return false;
        }
        entries = fs_le64(record, 32);
        directory = fs_le64(record, 48);
    }
    if (entries == 0) {
        *why = "no member";
        return false;
    }
    // Each entry takes 46 bytes of the directory at least.
    if (entries > r.size / 46) {
        *why = "its central directory lists more members than the file can hold";
        return false;
    }
    // Each member is read once, however many entries name it (by the offset of its local
    // header), and an entry that names a member read before must give it as that one did.
    // Members do not overlap: what their data takes in all is at most the file's size.
    struct member {
        uint32_t method, crc;
        uint64_t packed, plain;
    };
    std::map<uint64_t, member> read_members; // by the offset of the local header
    uint64_t packed_in_all = 0;
    uint64_t budget = inflate_budget(r.size);
    uint64_t p = directory;
    std::vector<unsigned char> buffer(CHUNK);
    for (uint64_t n = 0; n < entries; n++) {
        unsigned char c[46];
        if (r.read(p, c, 46) != 46 || fs_le32(c, 0) != 0x02014B50) {
            *why = r.stopped ? "stopped" : "its central directory is cut";
            return false;
        }
        const uint32_t flags = fs_le16(c, 8);
        const uint32_t method = fs_le16(c, 10);
        const uint32_t crc = fs_le32(c, 16);
        uint64_t packed = fs_le32(c, 20);
        uint64_t plain = fs_le32(c, 24);
        const uint32_t name_length = fs_le16(c, 28);
        const uint32_t extra_length = fs_le16(c, 30);
        uint64_t local = fs_le32(c, 42);
        std::vector<unsigned char> extra(extra_length);
        if (r.read(p + 46 + name_length, extra.data(), extra_length) != extra_length) {
            *why = "its central directory is cut";
            return false;
        }
        for (size_t x = 0; x + 4 <= extra.size();) {
            const uint32_t tag = fs_le16(extra.data(), x);
            const uint32_t length = fs_le16(extra.data(), x + 2);
            if (x + 4 + length > extra.size())
                break;
            if (tag == 1) {
                size_t q = x + 4;
                if (plain == 0xFFFFFFFF && q + 8 <= x + 4 + length)
                    plain = fs_le64(extra.data(), q), q += 8;
                if (packed == 0xFFFFFFFF && q + 8 <= x + 4 + length)
                    packed = fs_le64(extra.data(), q), q += 8;
                if (local == 0xFFFFFFFF && q + 8 <= x + 4 + length)
                    local = fs_le64(extra.data(), q);
            }
            x += 4 + length;
        }
        p += 46 + name_length + extra_length + fs_le16(c, 32);
        if ((flags & 1) != 0 || (method != 0 && method != 8)) {
            *why = "a member is encrypted or packed by a method without a check here";
            return false;
        }
        const member m = {method, crc, packed, plain};
        const auto seen = read_members.find(local);
        if (seen != read_members.end()) {
            const member &o = seen->second;
            if (o.method != m.method || o.crc != m.crc || o.packed != m.packed || o.plain != m.plain) {
                *why = "two entries give one member differently";
                return false;
            }
            continue;
        }
        packed_in_all += packed;
        if (packed > r.size || packed_in_all > r.size) {
            *why = "its members take more than the file";
            return false;
        }
        unsigned char h[30];
        if (r.read(local, h, 30) != 30 || fs_le32(h, 0) != 0x04034B50) {
            *why = r.stopped ? "stopped" : "a member's local header is not where its central directory says";
            return false;
        }
        const uint64_t data = local + 30 + fs_le16(h, 26) + fs_le16(h, 28);
        uint32_t sum = crc32(0L, Z_NULL, 0);
        uint64_t made = 0;
        uint64_t used = 0;
        if (method == 8) {
            inflater f(r, data, true, &budget);
            const unsigned char *piece;
            size_t length;
            while (made <= plain && f.next(&piece, &length)) {
                sum = crc32(sum, piece, (uInt)length);
                made += length;
            }
            if (made > plain) {
                *why = "a member inflates to more than its size";
                return false;
            }
            if (!f.ended()) {
                *why = r.stopped        ? "stopped"
                       : f.over_budget() ? "its members inflate to more than a file of its size can"
                                         : "a member does not inflate";
                return false;
            }
            used = f.used();
        } else {
            for (uint64_t at = data; at < data + packed;) {
                const size_t want = data + packed - at < CHUNK ? (size_t)(data + packed - at) : CHUNK;
                const size_t got = r.read(at, buffer.data(), want);
                if (got != want) {
                    *why = r.stopped ? "stopped" : "a member runs past the end";
                    return false;
                }
                sum = crc32(sum, buffer.data(), (uInt)got);
                at += got;
            }
            used = made = packed;
        }
        if (sum != crc || made != plain || used != packed) {
            *why = "a member's CRC or size does not match";
            return false;
        }
        read_members[local] = m;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// PDF: the objects the cross-reference sections list, and their Flate streams
// ---------------------------------------------------------------------------------------
bool pdf_space(const int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}
bool pdf_delimiter(const int c) {
    return c < 0 || pdf_space(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
}

void pdf_skip_space(copy_reader &r, uint64_t &p) {
    while (true) {
        const int c = r.byte(p);
        if (pdf_space(c))
            p++;
        else if (c == '%')
            while (r.byte(p) >= 0 && r.byte(p) != '\n' && r.byte(p) != '\r')
                p++;
        else
            return;
    }
}

bool pdf_number(copy_reader &r, uint64_t &p, uint64_t &value) {
    value = 0;
    int digits = 0;
    for (int c = r.byte(p); c >= '0' && c <= '9'; c = r.byte(++p)) {
        if (++digits > 19)
            return false;
        value = value * 10 + (uint64_t)(c - '0');
    }
    return digits > 0;
}

bool pdf_match(copy_reader &r, const uint64_t p, const char *text) {
    for (size_t i = 0; text[i] != 0; i++)
        if (r.byte(p + i) != (unsigned char)text[i])
            return false;
    return true;
}

// "N G obj" at offset; p is left after "obj".
bool pdf_object_at(copy_reader &r, const uint64_t offset, uint64_t &number, uint64_t &generation,
                   uint64_t &p) {
    p = offset;
    if (!pdf_number(r, p, number) || !pdf_space(r.byte(p)))
        return false;
    pdf_skip_space(r, p);
    if (!pdf_number(r, p, generation) || !pdf_space(r.byte(p)))
        return false;
    pdf_skip_space(r, p);
    if (!pdf_match(r, p, "obj") || !pdf_delimiter(r.byte(p + 3)))
        return false;
    p += 3;
    return true;
}

std::string pdf_text(copy_reader &r, const uint64_t p, const size_t n) {
    std::string s(n, '\0');
    s.resize(r.read(p, (unsigned char *)&s[0], n));
    return s;
}

// Where the key's value starts in a dictionary's text, or npos.
size_t pdf_key(const std::string &dict, const char *key) {
    const size_t n = strlen(key);
    for (size_t at = dict.find(key); at != std::string::npos; at = dict.find(key, at + 1)) {
        const int next = at + n < dict.size() ? (unsigned char)dict[at + n] : -1;
        if (pdf_delimiter(next)) {
            size_t v = at + n;
            while (v < dict.size() && pdf_space((unsigned char)dict[v]))
                v++;
            return v;
        }
    }
    return std::string::npos;
}

bool pdf_key_number(const std::string &dict, const char *key, uint64_t &value) {
    size_t v = pdf_key(dict, key);
    if (v == std::string::npos || v >= dict.size() || dict[v] < '0' || dict[v] > '9')
        return false;
    value = 0;
    for (; v < dict.size() && dict[v] >= '0' && dict[v] <= '9'; v++)
        value = value * 10 + (uint64_t)(dict[v] - '0');
    return true;
}

// The numbers of an array value ("[0 10 20 5]").
std::vector<uint64_t> pdf_key_numbers(const std::string &dict, const char *key) {
    std::vector<uint64_t> out;
    size_t v = pdf_key(dict, key);
    if (v == std::string::npos || v >= dict.size() || dict[v] != '[')
        return out;
    for (v++; v < dict.size() && dict[v] != ']';) {
        if (dict[v] >= '0' && dict[v] <= '9') {
            uint64_t n = 0;
            for (; v < dict.size() && dict[v] >= '0' && dict[v] <= '9'; v++)
                n = n * 10 + (uint64_t)(dict[v] - '0');
            out.push_back(n);
        } else {
            v++;
        }
    }
    return out;
}

// The names of a stream's filters, in the order they apply ("/Filter /DCTDecode" or
// "/Filter [/FlateDecode /DCTDecode]").
std::vector<std::string> pdf_filters(const std::string &dict) {
    std::vector<std::string> names;
    size_t v = pdf_key(dict, "/Filter");
    if (v == std::string::npos || v >= dict.size())
        return names;
    const bool array = dict[v] == '[';
    if (array)
        v++;
    while (v < dict.size()) {
        while (v < dict.size() && pdf_space((unsigned char)dict[v]))
            v++;
        if (v >= dict.size() || dict[v] != '/')
            break;
        size_t e = v + 1;
        while (e < dict.size() && !pdf_delimiter((unsigned char)dict[e]))
            e++;
        names.push_back(dict.substr(v + 1, e - v - 1));
        v = e;
        if (!array)
            break;
    }
    return names;
}

// An object's dictionary up to its "stream" keyword, and where the stream's data starts
// (0 for an object without a stream). Most objects are small: a first look reads 2 KiB.
bool pdf_stream_of(copy_reader &r, const uint64_t after_obj, std::string &dict, uint64_t &data) {
    std::string s;
    size_t endobj = std::string::npos;
    size_t k = std::string::npos;
    for (const size_t look : {(size_t)2048, (size_t)CHUNK}) {
        s = pdf_text(r, after_obj, look);
        endobj = s.find("endobj");
        k = s.find("stream");
        while (k != std::string::npos && k >= 3 && s.compare(k - 3, 3, "end") == 0)
            k = s.find("stream", k + 1);
        if (k != std::string::npos || endobj != std::string::npos || s.size() < look)
            break;
    }
    data = 0;
    dict = s.substr(0, k == std::string::npos ? s.size() : k);
    if (k == std::string::npos || (endobj != std::string::npos && endobj < k))
        return true;
    size_t d = k + 6;
    if (d < s.size() && s[d] == '\r')
        d++;
    if (d < s.size() && s[d] == '\n')
        d++;
    data = after_obj + d;
    return true;
}

// The rows of a cross-reference stream as its data comes in: the PNG predictors undone
// (lines of columns bytes, one byte a sample), then cut into rows of row bytes.
class pdf_rows {
public:
    pdf_rows(const uint64_t predictor, const uint64_t columns, const size_t row)
        : png(predictor >= 10), line(png ? (size_t)columns : 0), row_length(row), previous(line, 0) {}
    bool valid(const uint64_t predictor) const {
        return row_length > 0 && (predictor <= 1 || (png && line > 0 && line <= 4096));
    }
    // Takes data; calls each(row) for every whole row; false once a line has a predictor
    // it does not know or each refuses.
    template <typename Each> bool take(const unsigned char *data, size_t n, Each each) {
        for (size_t i = 0; i < n; i++) {
            if (!png) {
                if (!emit(data[i], each))
                    return false;
                continue;
            }
            if (column < 0) { // the line's predictor byte
                type = data[i];
                if (type > 4)
                    return false;
                column = 0;
                continue;
            }
            const size_t x = (size_t)column;
            const int a = x > 0 ? current[x - 1] : 0;
            const int b = previous[x];
            const int c = x > 0 ? previous[x - 1] : 0;
            int add = 0;
            if (type == 1)
                add = a;
            else if (type == 2)
                add = b;
            else if (type == 3)
                add = (a + b) / 2;
            else if (type == 4) {
                const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            if (current.size() < line)
                current.resize(line);
            current[x] = (unsigned char)(data[i] + add);
            if (!emit(current[x], each))
                return false;
            if (++column == (long)line) {
                previous.swap(current);
                column = -1;
            }
        }
        return true;
    }

private:
    template <typename Each> bool emit(const unsigned char byte, Each each) {
        held.push_back(byte);
        if (held.size() < row_length)
            return true;
        const bool ok = each(held.data());
        held.clear();
        return ok;
    }
    bool png;
    size_t line;
    size_t row_length;
    std::vector<unsigned char> previous, current, held;
    long column = -1;
    unsigned char type = 0;
};

struct pdf_listed {
    uint64_t number;
    uint64_t offset;
};

// The cross-reference sections of a PDF, each read once. Every entry in use is checked at
// once: an object that does not begin at its offset as "N G obj" ends the reading. Entries
// of every kind count against the file's size (no file holds more objects than bytes),
// and those in use against a sixteenth of it ("N G obj" and "endobj" take as much).
struct pdf_xref {
    copy_reader &r;
    copy_reader peek; // for the objects' first bytes, apart from the sections' reads
    uint64_t *budget;
    uint64_t rows_left;
    uint64_t listed_max;
    std::vector<pdf_listed> listed;
    std::vector<uint64_t> next; // the sections that the ones read link to
    const char *why = nullptr;

    pdf_xref(copy_reader &reader, uint64_t *inflate_left)
        : r(reader), peek(reader.f, reader.size, BLOCK), budget(inflate_left), rows_left(reader.size),
          listed_max(reader.size / 16 + 1) {}

    bool fail(const char *reason) {
        why = r.stopped || peek.stopped ? "stopped" : reason;
        return false;
    }
    bool rows(const uint64_t count) {
        if (count > rows_left)
            return fail("its cross-reference sections list more objects than the file has bytes");
        rows_left -= count;
        return true;
    }
    bool in_use(const uint64_t number, const uint64_t generation, const uint64_t offset) {
        uint64_t n, g, after;
        if (!pdf_object_at(peek, offset, n, g, after) || n != number || g != generation)
            return fail("an object does not begin at its listed offset");
        if (listed.size() >= listed_max)
            return fail("its cross-reference sections list more objects than the file can hold");
        listed.push_back({number, offset});
        return true;
    }

    // One classic table at p (after "xref"), and the trailer's links.
    bool table(uint64_t p) {
        while (true) {
            pdf_skip_space(r, p);
            if (pdf_match(r, p, "trailer")) {
                const std::string t = pdf_text(r, p + 7, 8192);
                const std::string dict = t.substr(0, t.find("startxref"));
                uint64_t link;
                if (pdf_key_number(dict, "/Prev", link))
                    next.push_back(link);
                if (pdf_key_number(dict, "/XRefStm", link))
                    next.push_back(link);
                return true;
            }
            uint64_t first, count;
            if (!pdf_number(r, p, first))
                return fail("a cross-reference table cannot be read");
            pdf_skip_space(r, p);
            if (!pdf_number(r, p, count) || count > r.size / 18)
                return fail("a cross-reference table cannot be read");
            if (!rows(count))
                return false;
            for (uint64_t i = 0; i < count; i++) {
                uint64_t offset, generation;
                pdf_skip_space(r, p);
                if (!pdf_number(r, p, offset))
                    return fail("a cross-reference table cannot be read");
                pdf_skip_space(r, p);
                if (!pdf_number(r, p, generation))
                    return fail("a cross-reference table cannot be read");
                pdf_skip_space(r, p);
                const int kind = r.byte(p++);
                if (kind == 'n') {
                    if (!in_use(first + i, generation, offset))
                        return false;
                } else if (kind != 'f') {
                    return fail("a cross-reference table cannot be read");
                }
            }
        }
    }

    // A cross-reference stream at its object's offset, its rows read as they inflate.
    bool stream(const uint64_t offset) {
        uint64_t number, generation, p, data;
        std::string dict;
        if (!pdf_object_at(r, offset, number, generation, p) || !pdf_stream_of(r, p, dict, data) ||
            data == 0 || pdf_key(dict, "/XRef") == std::string::npos)
            return fail("a cross-reference section cannot be read");
        const std::vector<uint64_t> w = pdf_key_numbers(dict, "/W");
        uint64_t size = 0;
        if (w.size() != 3 || w[0] > 8 || w[1] > 8 || w[2] > 8 || !pdf_key_number(dict, "/Size", size))
            return fail("a cross-reference stream cannot be read");
        std::vector<uint64_t> index = pdf_key_numbers(dict, "/Index");
        if (index.empty())
            index = {0, size};
        if (index.size() % 2 != 0)
            return fail("a cross-reference stream cannot be read");
        uint64_t count = 0;
        for (size_t s = 1; s < index.size(); s += 2) {
            if (index[s] > r.size)
                return rows(index[s]);
            count += index[s];
        }
        if (!rows(count))
            return false;
        uint64_t predictor = 1, columns = 1;
        pdf_key_number(dict, "/Predictor", predictor);
        pdf_key_number(dict, "/Columns", columns);
        pdf_rows cut(predictor, columns, (size_t)(w[0] + w[1] + w[2]));
        if (!cut.valid(predictor))
            return fail("a cross-reference stream cannot be read");
        // Row by row along the subsections of /Index.
        size_t s = 0;
        uint64_t i = 0;
        bool refused = false;
        auto each = [&](const unsigned char *row) {
            while (s < index.size() && i >= index[s + 1])
                s += 2, i = 0;
            if (s >= index.size())
                return true; // rows past those listed are not read
            size_t at = 0;
            auto field = [&](const uint64_t width) {
                uint64_t v = 0;
                for (uint64_t k = 0; k < width; k++)
                    v = v << 8 | row[at++];
                return v;
            };
            const uint64_t type = w[0] == 0 ? 1 : field(w[0]);
            const uint64_t second = field(w[1]);
            const uint64_t third = field(w[2]);
            const uint64_t object = index[s] + i++;
            if (type == 1 && !in_use(object, third, second)) {
                refused = true;
                return false;
            }
            return true;
        };
        auto all_read = [&] {
            while (s < index.size() && i >= index[s + 1])
                s += 2, i = 0;
            return s >= index.size();
        };
        const std::vector<std::string> filters = pdf_filters(dict);
        if (!filters.empty()) {
            if (filters.size() != 1 || filters[0] != "FlateDecode")
                return fail("a cross-reference stream has a filter without a check here");
            inflater f(r, data, false, budget, true);
            const unsigned char *piece;
            size_t n;
            while (!all_read() && f.next(&piece, &n))
                if (!cut.take(piece, n, each))
                    return refused ? false : fail("a cross-reference stream cannot be read");
        } else {
            uint64_t length = 0;
            if (!pdf_key_number(dict, "/Length", length) || length > r.size)
                return fail("a cross-reference stream cannot be read");
            std::vector<unsigned char> piece(CHUNK);
            for (uint64_t at = data; at < data + length && !all_read();) {
                const size_t want = data + length - at < CHUNK ? (size_t)(data + length - at) : CHUNK;
                if (r.read(at, piece.data(), want) != want)
                    return fail("a cross-reference stream is cut");
                if (!cut.take(piece.data(), want, each))
                    return refused ? false : fail("a cross-reference stream cannot be read");
                at += want;
            }
        }
        if (!all_read())
            return fail("a cross-reference stream holds fewer rows than it lists");
        uint64_t link;
        if (pdf_key_number(dict, "/Prev", link))
            next.push_back(link);
        return true;
    }
};

// A stream's /Length, given or as the number that its object holds.
bool pdf_stream_length(copy_reader &r, const std::string &dict, const std::vector<pdf_listed> &by_number,
                       uint64_t &length) {
    if (!pdf_key_number(dict, "/Length", length))
        return false;
    size_t v = pdf_key(dict, "/Length");
    while (v < dict.size() && dict[v] >= '0' && dict[v] <= '9')
        v++;
    // "/Length 6 0 R": the length is object 6's.
    size_t q = v;
    while (q < dict.size() && pdf_space((unsigned char)dict[q]))
        q++;
    if (q == v || q >= dict.size() || dict[q] < '0' || dict[q] > '9')
        return true;
    while (q < dict.size() && dict[q] >= '0' && dict[q] <= '9')
        q++;
    while (q < dict.size() && pdf_space((unsigned char)dict[q]))
        q++;
    if (q >= dict.size() || dict[q] != 'R')
        return true;
    const auto at = std::lower_bound(by_number.begin(), by_number.end(), length,
                                     [](const pdf_listed &o, const uint64_t n) { return o.number < n; });
    uint64_t number, generation, p;
    if (at == by_number.end() || at->number != length || !pdf_object_at(r, at->offset, number, generation, p))
        return false;
    pdf_skip_space(r, p);
    return pdf_number(r, p, length);
}

// Whether "endstream" follows p, past white space.
bool pdf_endstream_at(copy_reader &r, uint64_t p) {
    pdf_skip_space(r, p);
    return pdf_match(r, p, "endstream");
}

// The longest stream whose bytes no check reads that a PDF may hold and still vouch.
const uint64_t PDF_UNCHECKED_MAX = 512;

// The bytes of one stream checked by its filters: the first Flate inflates to its end
// (and a DCT after it decodes from its output), a first DCT decodes from the stream's own
// bytes to "endstream"; a stream of any other filter, or none, may hold at most
// PDF_UNCHECKED_MAX bytes.
bool pdf_stream_checked(copy_reader &r, const std::string &dict, const uint64_t data,
                        const std::vector<pdf_listed> &by_number, uint64_t *budget, std::string &why) {
    const std::vector<std::string> filters = pdf_filters(dict);
    const std::string first = filters.empty() ? "" : filters[0];
    const bool dct_next = filters.size() > 1 && filters[1] == "DCTDecode";
    if (first == "FlateDecode") {
        inflater f(r, data, false, budget, true);
        if (dct_next) {
            pieces_input input;
            input.next = [&f](const unsigned char **piece, size_t *n) { return f.next(piece, n); };
            jpeg_decoder d;
            jpeg_run(&d, &input);
            if (!d.whole) {
                why = "a picture in a Flate stream: " + d.why();
                return false;
            }
            // Past its end-of-image marker, at most an end of line before the stream's end.
            f.drain();
            if (f.made() - d.end > 2) {
                why = "a picture in a Flate stream ends before the stream";
                return false;
            }
        } else {
            f.drain();
        }
        if (!f.ended()) {
            why = r.stopped ? "stopped"
                  : f.over_budget() ? "a Flate stream inflates to more than a document's stream can"
                                    : "a Flate stream does not inflate whole";
            return false;
        }
        return true;
    }
    if (first == "DCTDecode") {
        uint64_t at = data;
        std::vector<unsigned char> piece(CHUNK);
        pieces_input input;
        input.next = [&](const unsigned char **out, size_t *n) {
            const size_t got = r.read(at, piece.data(), CHUNK);
            at += got;
            *out = piece.data();
            *n = got;
            return got > 0;
        };
        jpeg_decoder d;
        jpeg_run(&d, &input);
        if (!d.whole) {
            why = r.stopped ? "stopped" : "a DCT stream: " + d.why();
            return false;
        }
        if (!pdf_endstream_at(r, data + d.end)) {
            why = r.stopped ? "stopped" : "a DCT stream's picture does not end at the stream's end";
            return false;
        }
        return true;
    }
    // Bytes no check reads: only a few are taken.
    uint64_t length = 0;
    if (pdf_stream_length(r, dict, by_number, length)) {
        if (length > PDF_UNCHECKED_MAX) {
            why = "a stream of " + std::to_string(length) + " bytes " +
                  (filters.empty() ? "without a filter" : "of filter " + first) + " cannot be checked";
            return false;
        }
        if (!pdf_endstream_at(r, data + length)) {
            why = r.stopped ? "stopped" : "a stream does not end where its length says";
            return false;
        }
        return true;
    }
    // Its length unknown: "endstream" within the bytes taken unread.
    const std::string s = pdf_text(r, data, (size_t)PDF_UNCHECKED_MAX + 16);
    if (s.find("endstream") == std::string::npos) {
        why = r.stopped ? "stopped" : "a stream of unknown length cannot be checked";
        return false;
    }
    return true;
}

bool pdf_whole(copy_reader &r, const char **why) {
    static thread_local std::string detail;
    const uint64_t tail_length = r.size < 2048 ? r.size : 2048;
    const std::string tail = pdf_text(r, r.size - tail_length, tail_length);
    const size_t start = tail.rfind("startxref");
    uint64_t p = r.size - tail_length + (start == std::string::npos ? 0 : start + 9);
    uint64_t first = 0;
    pdf_skip_space(r, p);
    if (start == std::string::npos || !pdf_number(r, p, first)) {
        *why = "no startxref";
        return false;
    }
    uint64_t budget = inflate_budget(r.size);
    pdf_xref xref(r, &budget);
    xref.next.push_back(first);
    std::set<uint64_t> seen; // the sections read, by where their keyword or object begins
    while (!xref.next.empty()) {
        uint64_t at = xref.next.back();
        xref.next.pop_back();
        pdf_skip_space(r, at);
        if (!seen.insert(at).second)
            continue;
        if (seen.size() > 256) {
            *why = "too many cross-reference sections";
            return false;
        }
        const bool ok = pdf_match(r, at, "xref") ? xref.table(at + 4) : xref.stream(at);
        if (!ok) {
            *why = xref.why;
            return false;
        }
    }
    std::vector<pdf_listed> &listed = xref.listed;
    if (listed.empty()) {
        *why = "no object listed";
        return false;
    }
    // By number for the indirect lengths (the newest section's first), then each object
    // once, in the order of the file.
    std::vector<pdf_listed> by_number = listed;
    std::stable_sort(by_number.begin(), by_number.end(),
                     [](const pdf_listed &a, const pdf_listed &b) { return a.number < b.number; });
    std::sort(listed.begin(), listed.end(),
              [](const pdf_listed &a, const pdf_listed &b) { return a.offset < b.offset; });
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [](const pdf_listed &a, const pdf_listed &b) { return a.offset == b.offset; }),
                 listed.end());
    for (const pdf_listed &o : listed) {
        uint64_t number, generation, after;
        if (!pdf_object_at(r, o.offset, number, generation, after)) {
            *why = r.stopped ? "stopped" : "an object does not begin at its listed offset";
            return false;
        }
        std::string dict;
        uint64_t data;
        pdf_stream_of(r, after, dict, data);
        if (data != 0 && !pdf_stream_checked(r, dict, data, by_number, &budget, detail)) {
            *why = detail.c_str();
            return false;
        }
        if (r.halted()) {
            *why = "stopped";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The formats that can vouch for a whole candidate
// ---------------------------------------------------------------------------------------
typedef bool (*whole_check_fn)(copy_reader &r, const char **why);

struct vouching {
    file_check_fn_t file_check; // the format's own, as its header or data check set it
    whole_check_fn whole;
};

const vouching VOUCHING[] = {
    {&file_check_jpg, &jpeg_whole},
    {&file_check_png, &png_whole},
    {&file_check_zip, &zip_whole},
    {&file_check_pdf, &pdf_whole},
    {&file_check_pdf_and_size, &pdf_whole},
};

whole_check_fn whole_check_for(const file_check_fn_t check) {
    for (const vouching &v : VOUCHING)
        if (v.file_check == check)
            return v.whole;
    return nullptr;
}

// The formats a search takes when the user chose none, as rows of their own (the user's
// choice in list_file_enable stays as it is).
std::vector<file_enable_t> default_formats() {
    std::vector<file_enable_t> rows;
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        rows.push_back({row->file_hint, row->file_hint->enable_by_default});
    rows.push_back({nullptr, 0});
    return rows;
}

// ---------------------------------------------------------------------------------------
// The two reads of the source
// ---------------------------------------------------------------------------------------
struct head_read {
    std::vector<unsigned char> bytes;
    uint64_t length;
};

bool to_head(void *context, const char *data, const uint32_t length) {
    head_read *h = (head_read *)context;
    const uint64_t room = HEAD - h->length;
    const uint64_t n = length < room ? length : room;
    memcpy(h->bytes.data() + h->length, data, (size_t)n);
    h->length += n;
    return h->length < HEAD;
}

// The copy as it streams in, the data check following it block by block.
struct streamed_copy {
    FILE *stream;
    file_recovery_t *fr;
    uint64_t size;
    uint64_t max_filesize;
    std::vector<unsigned char> blocks; // the previous block, then the one being filled
    uint32_t fill;
    uint64_t given;
    bool data_done;  // the data check ended the file at the candidate's end
    const char *why; // set once the copy is refused
    int error;       // of a write that failed
    std::unique_ptr<jpeg_streamed> jpeg; // the decode of a JPEG as it is copied
    std::string detail;                  // what the decode says of a refusal
};

bool copy_block(streamed_copy &c) {
    file_recovery_t *fr = c.fr;
    if (stop_requested()) {
        c.why = "stopped";
        return false;
    }
    if (fr->data_check != nullptr && !c.data_done) {
        const data_check_t res = fr->data_check(c.blocks.data(), 2 * BLOCK, fr);
        fr->file_size += BLOCK;
        if (res == DC_ERROR) {
            c.why = "its data check refuses a block";
            return false;
        }
        if (res == DC_STOP) {
            if (fr->file_size < c.size) {
                c.why = "its data check ends it short of its size";
                return false;
            }
            c.data_done = true;
        }
    } else {
        fr->file_size += BLOCK;
    }
    if (at_max_filesize(c.max_filesize, fr->file_size) && fr->file_size < c.size) {
        c.why = "it is larger than its format's largest size";
        return false;
    }
    if (c.jpeg && !c.jpeg->give(c.blocks.data() + BLOCK, c.fill)) {
        c.detail = c.jpeg->why();
        c.why = c.detail.c_str();
        return false;
    }
    errno = 0;
    if (fwrite(c.blocks.data() + BLOCK, 1, c.fill, c.stream) != c.fill) {
        c.error = errno != 0 ? errno : EIO;
        c.why = "no room";
        return false;
    }
    memcpy(c.blocks.data(), c.blocks.data() + BLOCK, BLOCK);
    memset(c.blocks.data() + BLOCK, 0, BLOCK);
    c.fill = 0;
    return true;
}

bool to_copy(void *context, const char *data, const uint32_t length) {
    streamed_copy *c = (streamed_copy *)context;
    uint32_t done = 0;
    while (done < length) {
        if (c->given >= c->size) {
            c->why = "the source gives more than its size";
            return false;
        }
        uint32_t n = BLOCK - c->fill;
        if (n > length - done)
            n = length - done;
        if (n > c->size - c->given)
            n = (uint32_t)(c->size - c->given);
        memcpy(c->blocks.data() + BLOCK + c->fill, data + done, n);
        c->fill += n;
        c->given += n;
        done += n;
        if ((c->fill == BLOCK || c->given == c->size) && !copy_block(*c))
            return false;
    }
    return true;
}

void log_no_room(const int error) {
    log_error("guess: the temporary folder %s cannot hold the copy of a guessed file: %s\n",
              temporary_folder(), strerror(error));
}

enum judgement { REFUSED, ACCEPTED, PENDING };

// The judgement once the signature index is built. With pool, a JPEG that passes every
// other check is decoded there, and PENDING answers: the pool sets *slot.
judgement judge(const uint64_t size, candidate_source source, void *source_context,
                decode_pool *pool = nullptr, char *slot = nullptr) {
    head_read head = {std::vector<unsigned char>(HEAD, 0), 0};
    source(source_context, to_head, &head);
    if (head.length < (size < HEAD ? size : HEAD))
        return REFUSED;
    file_recovery_t none;
    file_recovery_t fr;
    none.blocksize = BLOCK;
    fr.blocksize = BLOCK;
    reset_file_recovery(&none);
    reset_file_recovery(&fr);
    fr.location.start = 0;
    const file_check_t *hit = header_check_lookup(head.bytes.data(), HEAD, 0, &none, &fr);
    if (hit == nullptr || hit->file_stat == nullptr || hit->file_stat->file_hint == nullptr)
        return REFUSED;
    const file_hint_t *hint = hit->file_stat->file_hint;
    fr.file_stat = hit->file_stat;
    const char *extension = fr.extension != nullptr ? fr.extension : hint->extension;
    if (hint->recover != 1 || fr.file_check == nullptr || whole_check_for(fr.file_check) == nullptr) {
        log_info("guess: %s has no check of the whole file\n", extension);
        return REFUSED;
    }
    if (at_max_filesize(hint->max_filesize, size) && size > hint->max_filesize) {
        log_info("guess: %s of %llu bytes is larger than its format's largest size\n", extension,
                 (unsigned long long)size);
        return REFUSED;
    }
    streamed_copy c = {vtmv_tmpfile(), &fr, size, hint->max_filesize,
                       std::vector<unsigned char>(2 * BLOCK, 0), 0, 0, false, nullptr, 0, nullptr, ""};
    if (c.stream == nullptr) {
        log_no_room(errno != 0 ? errno : EIO);
        return REFUSED;
    }
    snprintf(fr.filename, sizeof(fr.filename), "guess.%s", extension);
    fr.handle = c.stream;
    const bool jpeg = whole_check_for(fr.file_check) == &jpeg_whole;
    if (jpeg && pool == nullptr)
        c.jpeg.reset(new jpeg_streamed());
    const bool read = source(source_context, to_copy, &c);
    if (c.why == nullptr && (!read || c.given != size))
        c.why = "its clusters cannot all be read";
    if (c.why == nullptr && c.jpeg && !c.jpeg->finish()) {
        c.detail = c.jpeg->why();
        c.why = c.detail.c_str();
    }
    c.jpeg.reset();
    if (c.why == nullptr && fflush(c.stream) != 0) {
        c.error = errno != 0 ? errno : EIO;
        c.why = "no room";
    }
    bool accepted = false;
    if (c.why != nullptr) {
        if (c.error != 0)
            log_no_room(c.error);
        else
            log_info("guess: %s refused after %llu of %llu bytes: %s\n", extension,
                     (unsigned long long)c.given, (unsigned long long)size, c.why);
    } else {
        // Never more than the candidate: its size is what is asked about.
        if (fr.file_size > size)
            fr.file_size = size;
        fr.file_check(&fr);
        if (fr.file_size > size || (fr.file_size > 0 && fr.file_size < fr.min_filesize))
            fr.file_size = 0;
        const whole_check_fn whole = whole_check_for(fr.file_check);
        const char *why = "its check changed to one that cannot vouch for the whole file";
        if (fr.file_size == size && whole != nullptr) {
            copy_reader r(c.stream, size);
            accepted = whole(r, &why);
            if (!accepted && r.stopped)
                why = "stopped";
            if (accepted && jpeg && pool != nullptr) {
                // What libjpeg holds besides: a row of blocks, its tables and buffers.
                const uint64_t memory = (r.scans > 1 ? r.coefficients : 0) + (1u << 20);
                pool->submit(c.stream, size, memory, slot);
                return PENDING;
            }
        }
        if (fr.file_size != size)
            log_info("guess: %s of %llu bytes, the file check keeps %llu\n", extension,
                     (unsigned long long)size, (unsigned long long)fr.file_size);
        else if (!accepted)
            log_info("guess: %s of %llu bytes refused: %s\n", extension, (unsigned long long)size,
                     why);
    }
    fclose(c.stream);
    return accepted ? ACCEPTED : REFUSED;
}

} // namespace

namespace {

// The index a run of checks holds (carve_candidate_batch).
struct held_index {
    int depth = 0;
    file_stat_t *stats = nullptr; // set while this holds the signature index
    std::vector<file_enable_t> rows;
};
held_index held;

} // namespace

void carve_candidate_batch(void *, const bool begin) {
    if (begin) {
        if (held.depth++ == 0 && mv_list_empty(&file_check_list.list)) {
            held.rows = default_formats();
            held.stats = init_file_stats(held.rows.data());
        }
        return;
    }
    if (held.depth == 0 || --held.depth > 0 || held.stats == nullptr)
        return;
    free_header_check();
    free(held.stats);
    held.stats = nullptr;
    held.rows.clear();
}

bool carve_candidate_accepts(void *, const uint64_t size, candidate_source source,
                             void *source_context) {
    if (size == 0 || stop_requested())
        return false;
    if (held.stats != nullptr) {
        header_ignored(nullptr);
        const bool accepted = judge(size, source, source_context) == ACCEPTED;
        header_ignored(nullptr);
        return accepted;
    }
    if (!mv_list_empty(&file_check_list.list))
        return false;
    std::vector<file_enable_t> rows = default_formats();
    file_stat_t *stats = init_file_stats(rows.data());
    header_ignored(nullptr);
    const bool accepted = judge(size, source, source_context) == ACCEPTED;
    header_ignored(nullptr);
    free_header_check();
    free(stats);
    return accepted;
}

void carve_candidate_accepts_many(void *, const size_t count, const uint64_t *sizes,
                                  const candidate_source *sources, void *const *source_contexts,
                                  bool *results) {
    carve_candidate_batch(nullptr, true);
    std::vector<char> slots(count, 0);
    if (held.stats != nullptr) {
        const unsigned int cores = std::thread::hardware_concurrency();
        decode_pool pool(cores > 5 ? 4 : cores > 2 ? cores - 1 : 1);
        for (size_t i = 0; i < count; i++) {
            if (sizes[i] == 0 || stop_requested())
                continue;
            header_ignored(nullptr);
            const judgement j = judge(sizes[i], sources[i], source_contexts[i], &pool, &slots[i]);
            header_ignored(nullptr);
            if (j != PENDING)
                slots[i] = j == ACCEPTED ? 1 : 0;
        }
        pool.finish();
    }
    for (size_t i = 0; i < count; i++)
        results[i] = slots[i] != 0;
    carve_candidate_batch(nullptr, false);
}
