// check_jpeg.cpp - the whole-file check of a JPEG: the walk of its segments and scans, and
// the decode of its every scan.
#include "carve/check_jpeg.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

#include "carve/check_copy.h"
#include "carve/filegen.h"
#include "core/log.h"

namespace carve_check {

namespace {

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

// The blocks decoded so far: those of the scans before the one at work, and the rows of
// the one at work (libjpeg reads a scan a row of MCUs at a time, and calls this between
// rows: the scan's number and its row count change together).
void jpeg_count_blocks(jpeg_decoder *d, const j_decompress_ptr c) {
    if (c->input_scan_number != d->scan) {
        d->blocks += d->scan_blocks;
        d->scan_blocks = 0;
        d->scan = c->input_scan_number;
    }
    if (c->comps_in_scan <= 0 || c->cur_comp_info[0] == nullptr)
        return;
    // A row of MCUs of a scan of one component is as many rows of its blocks as its
    // vertical sampling.
    const jpeg_component_info *only = c->cur_comp_info[0];
    const uint64_t row = c->comps_in_scan == 1 ? (uint64_t)only->width_in_blocks * (uint64_t)only->v_samp_factor
                                               : (uint64_t)c->MCUs_per_row * (uint64_t)c->blocks_in_MCU;
    d->scan_blocks = (uint64_t)c->input_iMCU_row * row;
    d->read = d->pulled - d->src.bytes_in_buffer;
}

void jpeg_on_progress(j_common_ptr c) {
    jpeg_decoder *d = decoder_of(c);
    const j_decompress_ptr dc = (j_decompress_ptr)c;
    jpeg_count_blocks(d, dc);
    if (stop_requested())
        d->stopped = true;
    else if (dc->input_scan_number > JPEG_SCANS_MAX)
        d->too_many_scans = true;
    else if (d->blocks + d->scan_blocks > jpeg_decoder::blocks_allowed(d->read))
        d->too_many_blocks = true;
    else
        return;
    longjmp(d->jump, 1);
}

// The bytes that a multi-scan picture's coefficients take whole, as libjpeg holds them.
uint64_t jpeg_held_coefficients(const j_decompress_ptr c) {
    uint64_t bytes = 0;
    for (int k = 0; k < c->num_components; k++) {
        const jpeg_component_info *p = &c->comp_info[k];
        const uint64_t h = (uint64_t)p->h_samp_factor, v = (uint64_t)p->v_samp_factor;
        bytes += ((uint64_t)p->width_in_blocks + h - 1) / h * h * (((uint64_t)p->height_in_blocks + v - 1) / v * v) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

} // namespace

std::string jpeg_decoder::why() const {
    if (stopped)
        return "stopped";
    if (ran_out)
        return "its data ends before its end-of-image marker";
    if (too_many_scans)
        return "more than " + std::to_string(JPEG_SCANS_MAX) + " scans";
    if (too_large)
        return "its coefficients take " + std::to_string(coefficients >> 20) + " MiB, more than the " +
               std::to_string(JPEG_MEMORY >> 20) + " MiB a picture of several scans may hold";
    if (too_many_blocks)
        return "more than " + std::to_string(blocks_allowed(read)) + " blocks decoded from its first " +
               std::to_string(read) + " bytes (" + std::to_string(JPEG_BLOCKS_PER_BYTE) + " a byte and " +
               std::to_string(JPEG_BLOCKS_ALLOWED) + ")";
    return std::string("it does not decode cleanly: ") + message;
}

std::string jpeg_decoder::kept() const {
    std::string s = std::to_string(blocks) + " blocks in " + std::to_string(scan) + " scan" +
                    (scan == 1 ? "" : "s") + " from " + std::to_string(end) + " bytes, within " +
                    std::to_string(blocks_allowed(end)) + " blocks (" + std::to_string(JPEG_BLOCKS_PER_BYTE) +
                    " a byte and " + std::to_string(JPEG_BLOCKS_ALLOWED) + ") and " +
                    std::to_string(JPEG_SCANS_MAX) + " scans";
    if (coefficients > 0)
        s += ", its coefficients " + std::to_string((coefficients + (1u << 20) - 1) >> 20) + " MiB of " +
             std::to_string(JPEG_MEMORY >> 20);
    return s;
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
// No object with a destructor lives here: libjpeg's errors come back by longjmp.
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
    if (jpeg_has_multiple_scans(c)) {
        d->coefficients = jpeg_held_coefficients(c);
        if (d->coefficients > (uint64_t)JPEG_MEMORY) {
            d->too_large = true;
            longjmp(d->jump, 1);
        }
    }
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
    jpeg_count_blocks(d, c);
    d->blocks += d->scan_blocks;
    d->scan_blocks = 0;
    d->end = d->pulled - d->src.bytes_in_buffer;
    d->whole = true;
    jpeg_destroy_decompress(c);
}

// Decodes the copy of a candidate (size bytes of f, from its start): whole, with its
// end-of-image marker its last bytes. why: what refused it, or the bounds it kept within.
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
    if (d.whole && d.end == size) {
        why = d.kept();
        return true;
    }
    why = d.whole ? "the end of the picture is not the end of the file" : d.why();
    return false;
}

void decode_pool::work() {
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
        log_info(*j.result != 0 ? "guess: jpg of %llu bytes decoded whole: %s\n"
                                : "guess: jpg of %llu bytes refused: %s\n",
                 (unsigned long long)j.size, why.c_str());
        fclose(j.copy);
        std::lock_guard<std::mutex> lock(m);
        charged -= j.memory;
        room.notify_all();
    }
}

} // namespace carve_check
