// check_jpeg.cpp - the whole-file check of a JPEG: the walk of its segments and scans, and
// the decode of its every scan.
#include "evidence/check_jpeg.h"
#include "evidence/icc_tags.h"
#include "evidence/xml_syntax.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <jerror.h>

#include "evidence/check_copy.h"
#include "evidence/check_pool.h"
#include "evidence/jpeg_seams.h"
#include "core/log.h"

namespace carve_check {

namespace {

// ---------------------------------------------------------------------------------------
// JPEG: no text in the entropy-coded data
// ---------------------------------------------------------------------------------------
// The bytes of one 512-byte block of the copy that lie in entropy-coded data read as text:
// ASCII letters and white space or UTF-8 sequences (cut at the block's edges), zeros
// allowed after them, at least 16 text bytes of at least TEXT_KINDS_MIN values in at least
// 64 bytes of such data. Coded data is close to random: 64 such bytes in a row come from
// another file, unless they repeat a few values, as an even shading's scans do (a block of
// one byte, 0x22, in a progressive sky's refinement scan), where any text has letters,
// figures and spaces of many kinds.
const size_t TEXT_KINDS_MIN = 8;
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
    if (text < 16)
        return false;
    // Counted only for a block that reads as text, rare in coded data: most end at their
    // first bytes above.
    bool seen[128] = {};
    size_t kinds = 0;
    for (const unsigned char c : b)
        if (c != 0 && c < 0x80 && !seen[c])
            seen[c] = true, kinds++;
    return kinds >= TEXT_KINDS_MIN;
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
    jpeg_seams_watch(d, dc);
    if (stop_requested())
        d->stopped = true;
    else if (dc->input_scan_number > JPEG_SCANS_MAX)
        d->too_many_scans = true;
    else if (d->blocks + d->scan_blocks > d->blocks_allowed(d->read))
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

// ---------------------------------------------------------------------------------------
// JPEG: the application and comment segments
// ---------------------------------------------------------------------------------------
// The bytes of a segment that its walk accounts for, as the spans its structures name.
// Spans may overlap (profiles share tag data, IFDs share values), so they are kept as a
// list and counted once sorted and merged: the cost follows the spans' count, never the
// bytes each spans again.
struct segment_cover {
    uint64_t size;
    std::vector<std::pair<uint64_t, uint64_t>> spans; // [from, to)
    size_t merged = 0;                                // the spans' count at the last merge
    // Spans accepted without being read as the format's (a maker note, text, tag data not
    // parsed): accounted for, yet not verified.
    std::vector<std::pair<uint64_t, uint64_t>> opaque;
    // The parts of the segment a walk knows by name (a maker note): what is not verified
    // inside one is named by it, elsewhere by the segment's own name.
    byte_ranges named;
    explicit segment_cover(const size_t n) : size(n) {}
    // As mark, for bytes taken as they stand.
    bool mark_opaque(const uint64_t at, const uint64_t n) {
        if (!mark(at, n))
            return false;
        if (n > 0)
            opaque.push_back({at, at + n});
        // Kept merged as the spans are, so that many overlapping ones cost little.
        if (opaque.size() > 2 * opaque_merged + 4096)
            merge_opaque();
        return true;
    }
    // The spans not verified, sorted: the opaque ones and the bytes no span accounts for.
    std::vector<std::pair<uint64_t, uint64_t>> unverified() {
        merge();
        merge_opaque();
        std::vector<std::pair<uint64_t, uint64_t>> out = opaque;
        uint64_t at = 0;
        for (const auto &s : spans) {
            if (s.first > at)
                out.push_back({at, s.first});
            at = s.second;
        }
        if (at < size)
            out.push_back({at, size});
        std::sort(out.begin(), out.end());
        return out;
    }
    // False when [at, at + n) leaves the segment.
    bool mark(const uint64_t at, const uint64_t n) {
        if (at > size || n > size - at)
            return false;
        if (n == 0)
            return true;
        spans.push_back({at, at + n});
        // Merged spans are disjoint and apart, at most half the segment's bytes in count.
        if (spans.size() > 2 * merged + 4096)
            merge();
        return true;
    }

private:
    size_t opaque_merged = 0;
    void merge_opaque() {
        std::sort(opaque.begin(), opaque.end());
        size_t k = 0;
        for (size_t i = 0; i < opaque.size(); i++) {
            if (k > 0 && opaque[i].first <= opaque[k - 1].second)
                opaque[k - 1].second = std::max(opaque[k - 1].second, opaque[i].second);
            else
                opaque[k++] = opaque[i];
        }
        opaque.resize(k);
        opaque_merged = k;
    }
    void merge() {
        std::sort(spans.begin(), spans.end());
        size_t k = 0;
        for (size_t i = 0; i < spans.size(); i++) {
            if (k > 0 && spans[i].first <= spans[k - 1].second)
                spans[k - 1].second = std::max(spans[k - 1].second, spans[i].second);
            else
                spans[k++] = spans[i];
        }
        spans.resize(k);
        merged = k;
    }
};

// Decodes a picture held whole in memory (an Exif thumbnail) with what is left of the
// allowance its file's thumbnails share (taken from it); the bytes it took, 0 when it does
// not decode whole.
uint64_t jpeg_decoded_in_memory(const unsigned char *data, const size_t n, uint64_t &allowance) {
    bool given = false;
    pieces_input input;
    input.next = [&](const unsigned char **out, size_t *count) {
        if (given || n == 0)
            return false;
        given = true;
        *out = data;
        *count = n;
        return true;
    };
    jpeg_decoder d;
    d.allowance = allowance;
    jpeg_run(&d, &input);
    allowance -= d.allowance_used();
    return d.whole ? d.end : 0;
}

// Reads the 16- and 32-bit fields of a TIFF structure (n bytes at d, in its byte order):
// 0 for a field that is not wholly inside it; the walks check each range they read before
// they read it, and this keeps a slip from reading past the structure.
struct tiff_fields {
    const unsigned char *d;
    uint64_t n;
    bool be;
    uint32_t u16(const uint64_t at) const {
        if (at > n || n - at < 2)
            return 0;
        return be ? (uint32_t)(d[at] << 8 | d[at + 1]) : (uint32_t)(d[at + 1] << 8 | d[at]);
    }
    uint64_t u32(const uint64_t at) const {
        if (at > n || n - at < 4)
            return 0;
        return be ? (uint64_t)u16(at) << 16 | u16(at + 2) : (uint64_t)u16(at + 2) << 16 | u16(at);
    }
};

// The most bytes of an entry's numeric value that its IFD's walk counts as read: a few
// numbers place a picture's size, its exposure or a date, and an entry names where they
// lie; a longer run of numbers is a table (a camera's colour data, a tone curve) that any
// bytes would pass, taken as it stands.
const uint64_t NUMBERS_READ = 64;

// A preview that a maker note names past its Exif segment (as some cameras write it after
// the picture's end-of-image marker): its start and length counted from the segment's
// TIFF header.
struct exif_trailer {
    uint64_t at = 0, length = 0;
};

// Whether a maker note's preview at d (n bytes) begins as a JPEG: its start-of-image marker
// and the marker after it. Some cameras write the marker's first byte wrong (as 02): the
// marker's second byte and the next marker are enough to tell it, and the decode reads it
// as written right.
bool preview_begins(const unsigned char *d, const size_t n) {
    return n >= 4 && d[1] == 0xD8 && d[2] == 0xFF && (d[0] == 0xFF || d[0] == 0x02);
}

// The application and comment segments of a picture held in memory (n bytes at d), which
// its decode skips: each one's bytes after its length, [from, to), handed to f.
template <typename F> void skipped_segments(const unsigned char *d, const size_t n, const F &f) {
    size_t q = 2;
    while (q + 4 <= n && d[q] == 0xFF && d[q + 1] != 0xDA) {
        const size_t length = (size_t)(d[q + 2] << 8 | d[q + 3]);
        const int m = d[q + 1];
        if (((m >= 0xE0 && m <= 0xEF) || m == 0xFE) && length > 2)
            f(q + 4, std::min(n, q + 2 + length));
        q += 2 + length;
    }
}

// Decodes a maker note's preview (n bytes at d, its first byte read as FF); the bytes it
// took, 0 when it does not decode whole.
uint64_t preview_decoded(const unsigned char *d, const size_t n, uint64_t &allowance) {
    std::vector<unsigned char> copy(d, d + n);
    copy[0] = 0xFF;
    return jpeg_decoded_in_memory(copy.data(), n, allowance);
}

// The maker note of an Exif segment (size bytes at note in the segment's TIFF structure
// tiff, n bytes; be its byte order) read as the IFDs most cameras write it as: the header
// that its maker puts before its IFD tells where the IFD lies, the byte order and where its
// offsets count from (the segment's TIFF header, the note's start or a TIFF header of the
// note's own). Each IFD's entries are structure; their numeric values are placed by them;
// text and undefined values are taken as they stand, but for a JPEG preview, which must
// decode whole, as must one that a start and a length name. A preview named past the segment
// is left to the picture's end (trailer). False with why only for a preview that does not
// decode; a note that reads as no IFD of these forms is taken as it stands.
bool maker_note_walk(const unsigned char *tiff, const size_t n, const bool be_main, const uint64_t note,
                     const uint64_t size, segment_cover &cover, uint64_t &allowance, exif_trailer &trailer,
                     std::string &why) {
    // Whatever of the note is taken as it stands is named so in the lines that name it.
    cover.named.name(note, note + size, "a maker note");
    enum from { TIFF, NOTE, OWN };
    struct form {
        const char *prefix;
        size_t prefix_n, ifd_at;
        from base;
        int order_at; // where the note gives its byte order, -1 for the segment's
        bool little;  // always little-endian
    };
    static const form forms[] = {
        {"Nikon\0\x02", 7, 18, OWN, 10, false},
        {"Nikon\0\x01", 7, 8, TIFF, -1, false},
        {"OLYMPUS\0", 8, 12, NOTE, 8, false},
        {"OM SYSTEM\0\0\0", 12, 16, NOTE, 12, false},
        {"OLYMP\0", 6, 8, TIFF, -1, false},
        {"EPSON\0", 6, 8, TIFF, -1, false},
        {"CAMER\0", 6, 8, TIFF, -1, false},
        {"SANYO\0", 6, 8, TIFF, -1, false},
        {"MINOL\0", 6, 8, TIFF, -1, false},
        {"LEICA\0\0\0", 8, 8, TIFF, -1, false},
        {"Ricoh\0\0\0", 8, 8, TIFF, -1, false},
        {"SONY DSC \0\0\0", 12, 12, TIFF, -1, false},
        {"SONY CAM \0\0\0", 12, 12, TIFF, -1, false},
        {"SONY MOBILE\0", 12, 12, TIFF, -1, false},
        {"Panasonic\0\0\0", 12, 12, TIFF, -1, false},
        {"FUJIFILM", 8, 0, NOTE, -1, true},
        {"GENERALE", 8, 0, NOTE, -1, true},
        {"Apple iOS\0", 10, 14, NOTE, 12, false},
        {"AOC\0", 4, 6, TIFF, 4, false},
        {"PENTAX \0", 8, 10, NOTE, 8, false},
        {"SIGMA\0\0\0", 8, 10, TIFF, -1, false},
        {"FOVEON\0\0", 8, 10, TIFF, -1, false},
        {"QVC\0\0\0", 6, 6, TIFF, -1, false},
    };
    const unsigned char *d = tiff + note;
    // The forms to try: the one its header names, else an IFD at its start with offsets
    // from the segment's TIFF header or from the note.
    std::vector<form> tries;
    for (const form &f : forms)
        if (size >= f.prefix_n && memcmp(d, f.prefix, f.prefix_n) == 0) {
            tries.push_back(f);
            break;
        }
    if (tries.empty()) {
        tries.push_back({"", 0, 0, TIFF, -1, false});
        tries.push_back({"", 0, 0, NOTE, -1, false});
    }
    for (const form &f : tries) {
        bool be = be_main;
        if (f.little)
            be = false;
        else if (f.order_at >= 0 && size >= (uint64_t)f.order_at + 2) {
            if (d[f.order_at] == 'M' && d[f.order_at + 1] == 'M')
                be = true;
            else if (d[f.order_at] == 'I' && d[f.order_at + 1] == 'I')
                be = false;
            else if (f.base == OWN)
                continue;
        }
        const tiff_fields fields{tiff, n, be};
        auto u16 = [&](const uint64_t at) { return fields.u16(at); };
        auto u32 = [&](const uint64_t at) { return fields.u32(at); };
        const uint64_t base = f.base == TIFF ? 0 : f.base == NOTE ? note : note + (uint64_t)f.order_at;
        uint64_t first = note + f.ifd_at;
        if (f.base == OWN) {
            if (u16(base + 2) != 42)
                continue;
            first = base + u32(base + 4);
        } else if (f.little)
            first = note + u32(note + 8);
        static const unsigned int type_size[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        // An IFD of the note, sound: its entries inside the segment, of known types, their
        // values inside the segment.
        auto sound = [&](const uint64_t ifd) {
            if (ifd > n || n - ifd < 2)
                return false;
            const uint64_t count = u16(ifd);
            if (count == 0 || count > 1000 || n - ifd < 2 + 12 * count)
                return false;
            for (uint64_t k = 0; k < count; k++) {
                const uint64_t e = ifd + 2 + 12 * k;
                const uint32_t type = u16(e + 2);
                const uint64_t items = u32(e + 4);
                if (type == 0 || type > 13 || items > n)
                    return false;
                const uint64_t bytes = items * type_size[type];
                const uint64_t at = base + u32(e + 8);
                if (bytes > 4 && (at > n || bytes > n - at))
                    return false;
            }
            return true;
        };
        if (!sound(first))
            continue;
        // The note reads as IFDs of this form: what they name is read, and the bytes of the
        // note that none of them names are read by none.
        std::vector<uint64_t> ifds = {first};
        std::set<uint64_t> seen;
        while (!ifds.empty()) {
            const uint64_t ifd = ifds.back();
            ifds.pop_back();
            if (!seen.insert(ifd).second || seen.size() > 32 || !sound(ifd))
                continue;
            const uint64_t count = u16(ifd);
            cover.mark(ifd, 2 + 12 * count);
            // The offset of a next IFD, which these notes leave at zero when they write one.
            if (n - ifd - 2 - 12 * count >= 4 && u32(ifd + 2 + 12 * count) == 0)
                cover.mark(ifd + 2 + 12 * count, 4);
            // The pairs that name a preview: JPEG interchange format and its length (as IFD1
            // names a thumbnail), and a start and a length of some makers.
            static const uint32_t pair_start[] = {0x201, 0x88, 0x101}, pair_length[] = {0x202, 0x89, 0x102};
            uint64_t start[3] = {0, 0, 0}, length[3] = {0, 0, 0};
            bool named[3] = {false, false, false};
            for (uint64_t k = 0; k < count; k++) {
                const uint64_t e = ifd + 2 + 12 * k;
                const uint32_t tag = u16(e), type = u16(e + 2);
                const uint64_t items = u32(e + 4), value = u32(e + 8);
                const uint64_t bytes = items * type_size[type];
                const uint64_t at = bytes > 4 ? base + value : e + 8;
                if (type == 13 || (f.base == OWN && tag == 0x11 && type == 4 && items == 1))
                    ifds.push_back(base + value);
                for (int i = 0; i < 3 && (type == 3 || type == 4) && items == 1; i++) {
                    if (tag == pair_start[i]) {
                        start[i] = type == 3 ? u16(e + 8) : value;
                        named[i] = true;
                    } else if (tag == pair_length[i])
                        length[i] = type == 3 ? u16(e + 8) : value;
                }
                if (bytes <= 4)
                    continue;
                if (type == 7 && preview_begins(tiff + at, (size_t)bytes)) {
                    const uint64_t decoded = preview_decoded(tiff + at, (size_t)bytes, allowance);
                    if (decoded == 0) {
                        why = "the preview in its maker note does not decode whole";
                        return false;
                    }
                    cover.mark(at + (tiff[at] == 0xFF ? 0 : 1), decoded - (tiff[at] == 0xFF ? 0 : 1));
                    skipped_segments(tiff + at, (size_t)decoded,
                                     [&](const size_t a, const size_t z) { cover.mark_opaque(at + a, z - a); });
                    cover.mark_opaque(at + decoded, bytes - decoded);
                } else if (type == 2 || type == 7 || bytes > NUMBERS_READ)
                    cover.mark_opaque(at, bytes);
                else
                    cover.mark(at, bytes);
            }
            for (int i = 0; i < 3; i++) {
                if (!named[i] || length[i] == 0)
                    continue;
                const uint64_t at = base + start[i];
                if (at <= n && length[i] <= n - at) {
                    // A pair of another meaning names no JPEG there.
                    if (!preview_begins(tiff + at, (size_t)length[i]))
                        continue;
                    const uint64_t decoded = preview_decoded(tiff + at, (size_t)length[i], allowance);
                    if (decoded == 0) {
                        why = "the preview its maker note names does not decode whole";
                        return false;
                    }
                    cover.mark(at + (tiff[at] == 0xFF ? 0 : 1), decoded - (tiff[at] == 0xFF ? 0 : 1));
                    skipped_segments(tiff + at, (size_t)decoded,
                                     [&](const size_t a, const size_t z) { cover.mark_opaque(at + a, z - a); });
                } else if (at >= n) {
                    trailer.at = at;
                    trailer.length = length[i];
                }
            }
        }
        return true;
    }
    // Read as no IFD: taken as it stands.
    cover.mark_opaque(note, size);
    return true;
}

// The thumbnails that the IFDs of one Exif segment name: each range decoded once, however
// many IFDs name it.
struct exif_thumbnail {
    uint64_t at, length, decoded;
};

// The TIFF structure of an Exif segment (tiff, n bytes): its header, the chain of IFDs and
// the IFDs they point to (Exif, GPS, interoperability), each entry's value where it lies
// outside its entry, the strips of an uncompressed thumbnail and the JPEG thumbnail, which
// must decode whole. A maker note is read as maker_note_walk reads it. Every offset and
// count the segment gives is checked against its n bytes before it is read.
bool exif_walk(const unsigned char *tiff, const size_t n, segment_cover &cover, uint64_t &allowance,
               exif_trailer &trailer, std::string &why) {
    if (n < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) {
        why = "its Exif segment holds no TIFF header";
        return false;
    }
    const bool be = tiff[0] == 'M';
    const tiff_fields fields{tiff, n, be};
    auto u16 = [&](const uint64_t at) { return fields.u16(at); };
    auto u32 = [&](const uint64_t at) { return fields.u32(at); };
    if (u16(2) != 42) {
        why = "its Exif segment holds no TIFF header";
        return false;
    }
    cover.mark(0, 8);
    static const unsigned int type_size[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    std::vector<uint64_t> ifds = {u32(4)};
    std::set<uint64_t> seen;
    std::vector<exif_thumbnail> thumbnails;
    while (!ifds.empty()) {
        if (stop_requested()) {
            why = "stopped";
            return false;
        }
        const uint64_t ifd = ifds.back();
        ifds.pop_back();
        if (ifd == 0 || !seen.insert(ifd).second)
            continue;
        if (seen.size() > 64 || ifd > n || n - ifd < 2) {
            why = "an IFD of its Exif segment lies past the segment";
            return false;
        }
        const uint64_t count = u16(ifd);
        if (!cover.mark(ifd, 2 + 12 * count + 4)) {
            why = "an IFD of its Exif segment runs past the segment";
            return false;
        }
        // The strip offsets and byte counts: the entry of each, its values' count, and where
        // its values lie (in the entry when they fit in its 4 bytes).
        struct strip_list {
            uint64_t entry = 0, items = 0, values = 0;
            bool shorts = false;
        } strips, strip_counts;
        uint64_t thumb = 0, thumb_length = 0;
        for (uint64_t k = 0; k < count; k++) {
            const uint64_t e = ifd + 2 + 12 * k;
            const uint32_t tag = u16(e), type = u16(e + 2);
            const uint64_t items = u32(e + 4), value = u32(e + 8);
            const uint64_t size = type < sizeof(type_size) / sizeof(type_size[0]) ? items * type_size[type] : 0;
            // Text (ASCII), undefined bytes and tables of numbers are taken as they stand.
            const bool opaque = type == 2 || type == 7 || size > NUMBERS_READ;
            if (size > 4 && (value > n || size > n - value)) {
                why = "an entry of its Exif segment has its value past the segment";
                return false;
            }
            if (size > 4 && tag == 0x927C) {
                if (!maker_note_walk(tiff, n, be, value, size, cover, allowance, trailer, why))
                    return false;
            } else if (size > 4) {
                if (opaque)
                    cover.mark_opaque(value, size);
                else
                    cover.mark(value, size);
            }
            if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005)
                ifds.push_back(value);
            else if (tag == 0x201)
                thumb = value;
            else if (tag == 0x202)
                thumb_length = value;
            else if ((tag == 0x111 || tag == 0x117) && (type == 3 || type == 4)) {
                strip_list &l = tag == 0x111 ? strips : strip_counts;
                l.entry = e;
                l.items = items;
                l.shorts = type == 3;
                l.values = size > 4 ? value : e + 8;
            }
        }
        ifds.push_back(u32(ifd + 2 + 12 * count));
        if (strips.entry != 0 && strip_counts.entry != 0 && strips.items > 0) {
            if (strip_counts.items != strips.items) {
                why = "its Exif thumbnail's strips and their byte counts differ in number";
                return false;
            }
            auto item = [&](const strip_list &l, const uint64_t i) -> uint64_t {
                return l.shorts ? u16(l.values + 2 * i) : u32(l.values + 4 * i);
            };
            // An uncompressed thumbnail's pixels: any bytes are pixels.
            for (uint64_t i = 0; i < strips.items; i++)
                if (!cover.mark_opaque(item(strips, i), item(strip_counts, i))) {
                    why = "a strip of its Exif thumbnail lies past the segment";
                    return false;
                }
        }
        if (thumb_length > 0) {
            if (thumb > n || thumb_length > n - thumb) {
                why = "its Exif thumbnail lies past the segment";
                return false;
            }
            // A range named again is not decoded again; one that overlaps another in part
            // is no thumbnail that a writer makes.
            const exif_thumbnail *same = nullptr;
            for (const exif_thumbnail &t : thumbnails) {
                if (t.at == thumb && t.length == thumb_length)
                    same = &t;
                else if (thumb < t.at + t.length && t.at < thumb + thumb_length) {
                    why = "its Exif thumbnails overlap";
                    return false;
                }
            }
            if (same != nullptr)
                continue;
            // Its bytes past its end-of-image marker, inside its length, are read by none.
            const uint64_t decoded = jpeg_decoded_in_memory(tiff + thumb, (size_t)thumb_length, allowance);
            if (decoded == 0) {
                why = "its Exif thumbnail does not decode whole";
                return false;
            }
            thumbnails.push_back({thumb, thumb_length, decoded});
            cover.mark(thumb, decoded);
        }
    }
    return true;
}

// Whether n bytes at text are UTF-8 text: no control characters but white space, and no
// byte outside a sequence (cut: a sequence may be cut at either edge, as a chunk cuts it).
bool utf8_text(const unsigned char *text, const size_t n, const bool cut) {
    size_t i = 0;
    while (cut && i < n && i < 3 && (text[i] & 0xC0) == 0x80)
        i++;
    while (i < n) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            i++;
            continue;
        }
        const size_t follow = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
        if (follow == 0)
            return false;
        size_t k = 1;
        for (; k <= follow && i + k < n; k++)
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
        if (k <= follow && !cut)
            return false;
        i += k;
    }
    return true;
}

// Whether an XMP packet (n bytes at text) reads as one: UTF-8 text, a packet or its
// document's root element at its start and its end, white space (the packet's room to
// grow) around them. *read: whether it is well-formed XML besides, its markup read in its
// syntax; *own: then, the spans of its own text (character data, values), which any text
// would pass.
bool xmp_walk(const unsigned char *text, size_t n, std::string &why, bool *read,
              std::vector<std::pair<size_t, size_t>> *own) {
    *read = false;
    // Some writers end the packet with a few zeros, as they end other texts.
    for (int k = 0; k < 4 && n > 0 && text[n - 1] == 0; k++)
        n--;
    if (!utf8_text(text, n, false)) {
        why = "its XMP packet holds bytes that are not text";
        return false;
    }
    const std::string s(text, text + n);
    const size_t first = s.find_first_not_of(" \t\r\n");
    const size_t last = s.find_last_not_of(" \t\r\n");
    const std::string body = first == std::string::npos ? "" : s.substr(first, last - first + 1);
    auto ends = [&](const char *tail) {
        const size_t k = strlen(tail);
        return body.size() >= k && body.compare(body.size() - k, k, tail) == 0;
    };
    const bool packet = body.rfind("<?xpacket", 0) == 0 && ends("?>");
    const bool document = body.rfind("<x:xmpmeta", 0) == 0 && ends("</x:xmpmeta>");
    if (!packet && !document) {
        why = "its XMP segment holds no XMP packet";
        return false;
    }
    *read = xml_well_formed(text, n, own);
    return true;
}

// The ICC profile held in the chunks of its APP2 segments (in their order), read as
// icc_profile_walk reads it: its header, its tag table and each tag's data by its type.
bool icc_walk(const std::vector<unsigned char> &icc, segment_cover &cover, std::string &why) {
    std::vector<icc_span> spans;
    if (!icc_profile_walk(icc.data(), icc.size(), spans, why))
        return false;
    for (const icc_span &s : spans) {
        if (s.verified)
            cover.mark(s.from, s.to - s.from);
        else
            cover.mark_opaque(s.from, s.to - s.from);
    }
    return true;
}

// Whether n bytes at text read as the text of an IPTC dataset: UTF-8 when the record
// declares it (utf8), else UTF-8 or a single-byte code page; in either no control
// characters but white space.
bool iptc_text(const unsigned char *text, const size_t n, const bool utf8) {
    if (utf8)
        return utf8_text(text, n, false);
    for (size_t i = 0; i < n; i++)
        if (text[i] < 0x20 && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            return false;
    return true;
}

// The IIM datasets of records 1 and 2 that hold no text: 2-byte numbers (the records'
// versions, file formats and ARM numbers, the preview's format and version), the
// rasterized caption and the preview data. Their bytes are read by none.
bool iptc_binary(const int record, const int number) {
    if (record == 1)
        return number == 0 || number == 20 || number == 22 || number == 120 || number == 122;
    return number == 0 || number == 125 || number == 200 || number == 201 || number == 202;
}

// The IPTC record held in a Photoshop resource (n bytes from at in d): its datasets in a row
// (tag marker 1C, record, dataset, a 2-byte length or, its top bit set, the count of the
// bytes of a longer one) to its end, zeros after the last one allowed (some writers pad
// the record so). The text of records 1 and 2 must read as text, the coded character set
// (1:90) as escape sequences; the bytes of binary datasets and of the other records, the
// zeros after the last dataset and those that end a text are read by none.
bool iptc_walk(const unsigned char *d, const size_t at, const size_t n, segment_cover &cover, std::string &why) {
    struct dataset {
        int record, number;
        size_t start, length;
    };
    std::vector<dataset> sets;
    const size_t end = at + n;
    size_t q = at;
    while (q < end) {
        if (d[q] != 0x1C) {
            if (std::all_of(d + q, d + end, [](const unsigned char c) { return c == 0; }))
                break;
            why = "its IPTC record holds bytes that are no dataset";
            return false;
        }
        if (end - q < 5) {
            why = "a dataset of its IPTC record runs past the record";
            return false;
        }
        size_t head = 5;
        uint64_t length = (uint64_t)d[q + 3] << 8 | d[q + 4];
        if (length & 0x8000) {
            const size_t k = (size_t)(length & 0x7FFF);
            if (k == 0 || k > 8 || end - q - 5 < k) {
                why = "a dataset of its IPTC record runs past the record";
                return false;
            }
            length = 0;
            for (size_t i = 0; i < k; i++)
                length = length << 8 | d[q + 5 + i];
            head += k;
        }
        if (length > end - q - head) {
            why = "a dataset of its IPTC record runs past the record";
            return false;
        }
        cover.mark(q, head);
        sets.push_back({d[q + 1], d[q + 2], q + head, (size_t)length});
        q += head + (size_t)length;
    }
    // ESC % G: UTF-8.
    bool utf8 = false;
    for (const dataset &s : sets)
        if (s.record == 1 && s.number == 90)
            utf8 = s.length == 3 && memcmp(d + s.start, "\x1b%G", 3) == 0;
    for (const dataset &s : sets) {
        const unsigned char *v = d + s.start;
        if (s.record == 1 && s.number == 90) {
            auto escape = [](const unsigned char c) { return c == 0x1B || (c >= 0x20 && c < 0x7F); };
            if (s.length == 0 || v[0] != 0x1B || !std::all_of(v, v + s.length, escape)) {
                why = "its IPTC coded character set is no escape sequence";
                return false;
            }
            cover.mark(s.start, s.length);
        } else if ((s.record == 1 || s.record == 2) && !iptc_binary(s.record, s.number)) {
            // Some writers end a text with zeros: read by none.
            size_t text = s.length;
            while (text > 0 && v[text - 1] == 0)
                text--;
            if (!iptc_text(v, text, utf8)) {
                why = "a text dataset of its IPTC record does not read as text";
                return false;
            }
            // Text reads as text whoever wrote it: not verified.
            cover.mark_opaque(s.start, text);
        }
    }
    return true;
}

// A Photoshop thumbnail resource (n bytes from at in d): a 28-byte header (its format, 1
// for JFIF; width and height; the bytes of a row and of the picture as 24-bit RGB; the
// JFIF data's size; 24 bits a pixel in one plane), then the JFIF picture, which must
// decode whole. A header of any other form leaves the resource read by none.
bool photoshop_thumbnail(const unsigned char *d, const size_t at, const size_t n, segment_cover &cover,
                         uint64_t &allowance, std::string &why) {
    auto u32 = [&](const size_t k) -> uint64_t {
        return (uint64_t)d[at + k] << 24 | (uint64_t)d[at + k + 1] << 16 | (uint64_t)d[at + k + 2] << 8 | d[at + k + 3];
    };
    if (n < 28)
        return true;
    const uint64_t width = u32(4), height = u32(8), row = u32(12), total = u32(16), compressed = u32(20);
    const int bits = d[at + 24] << 8 | d[at + 25], planes = d[at + 26] << 8 | d[at + 27];
    if (u32(0) != 1 || bits != 24 || planes != 1 || row != (width * 24 + 31) / 32 * 4 || total != row * height ||
        compressed == 0 || compressed > n - 28)
        return true;
    const uint64_t decoded = jpeg_decoded_in_memory(d + at + 28, (size_t)compressed, allowance);
    if (decoded == 0) {
        why = "its Photoshop thumbnail does not decode whole";
        return false;
    }
    cover.mark(at, 28 + decoded);
    return true;
}

// The image resource blocks of Photoshop's APP13 segments in a row (their data after each
// one's "Photoshop 3.0" header, joined: a writer splits a large block over several), to
// their exact end. Each block: its signature, its id, its name (a Pascal string padded to
// an even length), its data's size and its data, padded to an even length. IPTC records
// and thumbnails are read as they are; the data of other resources, and the bytes from a
// signature that no writer of these blocks uses, are read by none.
bool photoshop_walk(const unsigned char *d, const size_t n, segment_cover &cover, uint64_t &allowance,
                    std::string &why) {
    auto u32 = [&](const size_t k) -> uint64_t {
        return (uint64_t)d[k] << 24 | (uint64_t)d[k + 1] << 16 | (uint64_t)d[k + 2] << 8 | d[k + 3];
    };
    static const char *const signatures[] = {"8BIM", "PHUT", "AgHg", "DCSR", "MeSa"};
    size_t q = 0;
    while (q < n) {
        if (n - q < 4 || std::none_of(std::begin(signatures), std::end(signatures),
                                      [&](const char *s) { return memcmp(d + q, s, 4) == 0; }))
            break;
        const size_t name = n - q < 7 ? 0 : (1 + (size_t)d[q + 6] + 1) / 2 * 2;
        const size_t head = 6 + name + 4;
        if (name == 0 || head > n - q) {
            why = "a resource block of its Photoshop segment runs past the segment";
            return false;
        }
        const uint64_t size = u32(q + head - 4);
        const size_t data = q + head;
        if (size > n - data) {
            why = "a resource block of its Photoshop segment runs past the segment";
            return false;
        }
        // The name read when it is text, its padding when zero.
        const size_t chars = d[q + 6];
        cover.mark(q, 7);
        if (iptc_text(d + q + 7, chars, false))
            cover.mark(q + 7, chars);
        if (name > 1 + chars && d[q + 7 + chars] == 0)
            cover.mark(q + 7 + chars, 1);
        cover.mark(q + head - 4, 4);
        const int id = d[q + 4] << 8 | d[q + 5];
        const bool ours = memcmp(d + q, "8BIM", 4) == 0;
        if (ours && id == 0x0404 && !iptc_walk(d, data, (size_t)size, cover, why))
            return false;
        if (ours && (id == 0x0409 || id == 0x040C) &&
            !photoshop_thumbnail(d, data, (size_t)size, cover, allowance, why))
            return false;
        q = data + (size_t)size;
        // The padding byte (the last block's may be left out).
        if (size % 2 != 0 && q < n) {
            if (d[q] == 0)
                cover.mark(q, 1);
            q++;
        }
    }
    return true;
}

// The application and comment segments as the walk meets them: each kind read as it is,
// the rest vouched for when small.
struct jpeg_segments {
    copy_reader &r;
    std::vector<unsigned char> icc; // the chunks of the ICC profile so far
    std::vector<unsigned char> photoshop; // the resource blocks of the APP13 segments in a row so far
    // Where the pieces of a buffer joined from several segments lie in the file: each
    // piece's offset in the buffer and in the file.
    typedef std::vector<std::pair<uint64_t, uint64_t>> piece_map;
    piece_map icc_pieces, photoshop_pieces;
    int icc_chunks = 0;
    int icc_count = 0;
    uint64_t allowance = JPEG_BLOCKS_ALLOWED; // what the thumbnails' decodes share
    // The pictures that the segments name after this picture (a maker note's preview, a
    // multi-picture index's pictures), in the file: read once the picture ends.
    struct named_picture {
        uint64_t at, length;
        const char *by; // what names it, for a refusal
    };
    std::vector<named_picture> after;
    std::string why;

    explicit jpeg_segments(copy_reader &reader) : r(reader) {}

    // The segment whose marker m is at p, of length bytes (its length field's).
    bool take(const int m, const uint64_t p, const uint64_t length) {
        if (length < 2)
            return true;
        const size_t n = (size_t)(length - 2);
        std::vector<unsigned char> b(n);
        if (r.read(p + 4, b.data(), n) != n) {
            why = r.stopped ? "stopped" : "it ends inside a segment";
            return false;
        }
        auto starts = [&](const char *id, const size_t k) { return n >= k && memcmp(b.data(), id, k) == 0; };
        if (m == 0xE1 && starts("Exif\0\0", 6)) {
            segment_cover cover(n - 6);
            exif_trailer named;
            if (!exif_walk(b.data() + 6, n - 6, cover, allowance, named, why))
                return false;
            if (named.length > 0 && !name_after({p + 4 + 6 + named.at, named.length, "the preview its maker note names"}))
                return false;
            leave(cover, piece_map{{0, p + 4 + 6}}, "its Exif data");
            return true;
        }
        // An XMP packet is read as text between its header and trailer, and as XML: its
        // markup is verified, its own text (values, character data) and a packet that is
        // not well-formed XML are taken as they stand (text that another file's text would
        // pass too).
        if (m == 0xE1 && starts("http://ns.adobe.com/xap/1.0/\0", 29)) {
            bool read = false;
            std::vector<std::pair<size_t, size_t>> own;
            if (!xmp_walk(b.data() + 29, n - 29, why, &read, &own))
                return false;
            if (!read)
                r.leave_unverified(p + 4 + 29, p + 4 + n, "its XMP packet");
            for (const auto &t : own)
                r.leave_unverified(p + 4 + 29 + t.first, p + 4 + 29 + t.second, "its XMP packet's text");
            return true;
        }
        // A piece of an extended XMP document: its digest (32 hexadecimal digits), the
        // document's length and the piece's offset, then the piece.
        if (m == 0xE1 && starts("http://ns.adobe.com/xmp/extension/\0", 35)) {
            if (n < 35 + 40 || !utf8_text(b.data() + 35, 32, false) || !utf8_text(b.data() + 75, n - 75, true)) {
                why = "its extended XMP segment holds bytes that are not text";
                return false;
            }
            r.leave_unverified(p + 4 + 75, p + 4 + n, "its extended XMP");
            return true;
        }
        if (m == 0xE2 && starts("ICC_PROFILE\0", 12) && n >= 14) {
            // Chunk number (from 1) and count, then the chunk.
            if (b[12] != icc_chunks + 1 || b[13] == 0 || (icc_count != 0 && b[13] != icc_count)) {
                why = "its ICC profile's chunks are out of order";
                return false;
            }
            icc_chunks++;
            icc_count = b[13];
            icc_pieces.push_back({icc.size(), p + 4 + 14});
            icc.insert(icc.end(), b.begin() + 14, b.end());
            if (icc_chunks < icc_count)
                return true;
            segment_cover cover(icc.size());
            if (!icc_walk(icc, cover, why))
                return false;
            leave(cover, icc_pieces, "its ICC profile");
            return true;
        }
        if (m == 0xED && starts(PHOTOSHOP, PHOTOSHOP_HEADER)) {
            if (photoshop.size() + n > PHOTOSHOP_MAX) {
                why = "its Photoshop segments in a row hold more than " + std::to_string(PHOTOSHOP_MAX >> 20) + " MiB";
                return false;
            }
            photoshop_pieces.push_back({photoshop.size(), p + 4 + PHOTOSHOP_HEADER});
            photoshop.insert(photoshop.end(), b.begin() + PHOTOSHOP_HEADER, b.end());
            if (photoshop_follows(p + 2 + length))
                return true;
            return photoshop_done();
        }
        // A multi-picture index: the file's pictures after this one, read once it ends.
        if (m == 0xE2 && starts("MPF\0", 4)) {
            segment_cover cover(n - 4);
            if (!mpf_walk(b.data() + 4, n - 4, p + 4 + 4, cover))
                return false;
            leave(cover, piece_map{{0, p + 4 + 4}}, "its multi-picture index");
            return true;
        }
        // A comment, or a segment of another kind, is taken as it stands: not verified.
        r.leave_unverified(p + 4, p + 4 + n, m == 0xFE ? "a comment" : "a segment this check does not read");
        return true;
    }
    // At the end of the picture: no profile left short of its chunks.
    bool finish() {
        if (icc_chunks < icc_count) {
            why = "its ICC profile lacks chunks";
            return false;
        }
        return photoshop.empty() || photoshop_done();
    }

    // Whether the bytes from the picture's end (at) to the file's are the pictures that its
    // segments name there, each decoding whole, in a row to the file's end: a camera writes
    // them after the picture, past zeros or a few bytes of its own, which are read by none,
    // as are each picture's own application and comment segments. 1 when they are; 0 when
    // no picture is named there or they leave bytes after them; -1 (why says so) when one
    // named does not decode.
    int trailer(const uint64_t at) {
        std::vector<named_picture> pictures;
        for (const named_picture &n : after)
            if (n.at >= at && n.at <= r.size && n.length <= r.size - n.at)
                pictures.push_back(n);
        std::sort(pictures.begin(), pictures.end(),
                  [](const named_picture &a, const named_picture &b) { return a.at < b.at; });
        uint64_t end = at, total = 0;
        for (const named_picture &n : pictures) {
            if (n.at < end)
                return 0;
            total += n.length;
            end = n.at + n.length;
        }
        if (pictures.empty() || end != r.size || total > JPEG_TRAILER_MAX)
            return 0;
        std::vector<unsigned char> picture;
        uint64_t from = at;
        for (const named_picture &n : pictures) {
            picture.resize((size_t)n.length);
            if (r.read(n.at, picture.data(), picture.size()) != picture.size() ||
                !preview_begins(picture.data(), picture.size()))
                return 0;
            const bool right = picture[0] == 0xFF;
            const uint64_t decoded = preview_decoded(picture.data(), picture.size(), allowance);
            if (decoded == 0) {
                why = std::string(n.by) + " after the picture does not decode whole";
                return -1;
            }
            if (n.at + (right ? 0 : 1) > from)
                r.leave_unverified(from, n.at + (right ? 0 : 1), "the bytes before a picture after it");
            leave_segments(picture.data(), (size_t)decoded, n.at);
            from = n.at + decoded;
        }
        if (from < r.size)
            r.leave_unverified(from, r.size, "the bytes after the pictures after it");
        return 1;
    }

private:
    static constexpr const char *PHOTOSHOP = "Photoshop 3.0\0";
    static const size_t PICTURES_AFTER_MAX = 256;
    // The multi-picture index (its TIFF structure, n bytes at d, at in the file): its IFD,
    // the version and the count of pictures, and the entry of each (its attributes, its
    // size, its offset from the index's TIFF header, 0 for this first picture, and two
    // dependent pictures' numbers). The pictures after this one are kept for its end; the
    // attributes' IFD after the index is read by none.
    bool mpf_walk(const unsigned char *d, const size_t n, const uint64_t at, segment_cover &cover) {
        if (n < 8 || !((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))) {
            why = "its multi-picture index holds no TIFF header";
            return false;
        }
        const tiff_fields fields{d, n, d[0] == 'M'};
        auto u16 = [&](const uint64_t k) { return fields.u16(k); };
        auto u32 = [&](const uint64_t k) { return fields.u32(k); };
        const uint64_t ifd = u32(4);
        const uint64_t count = u16(ifd);
        if (u16(2) != 42 || ifd < 8 || ifd > n || n - ifd < 2 + 12 * count + 4 || count == 0) {
            why = "its multi-picture index runs past its segment";
            return false;
        }
        cover.mark(0, 8);
        cover.mark(ifd, 2 + 12 * count + 4);
        uint64_t pictures = 0, list = 0, list_bytes = 0;
        for (uint64_t k = 0; k < count; k++) {
            const uint64_t e = ifd + 2 + 12 * k;
            const uint32_t tag = u16(e), type = u16(e + 2);
            if (tag == 0xB001 && type == 4)
                pictures = u32(e + 8);
            else if (tag == 0xB002 && type == 7) {
                list_bytes = u32(e + 4);
                list = u32(e + 8);
            }
        }
        if (list_bytes == 0)
            return true;
        if (pictures == 0 || pictures > 256 || list_bytes != 16 * pictures || list > n || n - list < list_bytes) {
            why = "its multi-picture index's list of pictures runs past its segment";
            return false;
        }
        cover.mark(list, list_bytes);
        for (uint64_t k = 0; k < pictures; k++) {
            const uint64_t size = u32(list + 16 * k + 4), offset = u32(list + 16 * k + 8);
            if (k == 0 && offset != 0) {
                why = "its multi-picture index does not name it first";
                return false;
            }
            if (k > 0 && size > 0 && !name_after({at + offset, size, "a picture its multi-picture index names"}))
                return false;
        }
        return true;
    }
    // Keeps a picture named after this one: once, however many segments name it (a camera
    // may name its preview in its maker note and in its multi-picture index), and no more
    // than PICTURES_AFTER_MAX of them (why says so), which no writer comes near.
    bool name_after(const named_picture &picture) {
        for (const named_picture &n : after)
            if (n.at == picture.at && n.length == picture.length)
                return true;
        if (after.size() >= PICTURES_AFTER_MAX) {
            why = "its segments name more than " + std::to_string(PICTURES_AFTER_MAX) + " pictures after it";
            return false;
        }
        after.push_back(picture);
        return true;
    }
    void leave_segments(const unsigned char *d, const size_t n, const uint64_t at) {
        skipped_segments(d, n, [&](const size_t from, const size_t to) {
            r.leave_unverified(at + from, at + to, "a segment of a picture after it");
        });
    }
    static const size_t PHOTOSHOP_HEADER = 14;
    // The most that the segments of one run may hold together (they are held whole to be
    // walked): as much as an ICC profile's 255 chunks, far more than a writer's thumbnail,
    // IPTC record and preview take.
    static const size_t PHOTOSHOP_MAX = 16u << 20;

    // Whether the segment at q is another of Photoshop's APP13 segments.
    bool photoshop_follows(const uint64_t q) {
        unsigned char head[4 + PHOTOSHOP_HEADER];
        return r.read(q, head, sizeof(head)) == sizeof(head) && head[0] == 0xFF && head[1] == 0xED &&
               (head[2] << 8 | head[3]) >= 2 + (int)PHOTOSHOP_HEADER &&
               memcmp(head + 4, PHOTOSHOP, PHOTOSHOP_HEADER) == 0;
    }
    // The resource blocks of the APP13 segments in a row, walked once the last is met.
    bool photoshop_done() {
        segment_cover cover(photoshop.size());
        const bool walked = photoshop_walk(photoshop.data(), photoshop.size(), cover, allowance, why);
        photoshop.clear();
        if (!walked)
            return false;
        leave(cover, photoshop_pieces, "its Photoshop resources");
        photoshop_pieces.clear();
        return true;
    }
    // Hands the spans of a walked buffer that it did not verify to the reader, as the file's
    // bytes (pieces: where the buffer's pieces lie in the file, in order), named what but
    // inside a part the walk named.
    void leave(segment_cover &cover, const piece_map &pieces, const char *what) {
        std::vector<byte_range_label> parts = cover.named.labels;
        std::sort(parts.begin(), parts.end(),
                  [](const byte_range_label &a, const byte_range_label &b) { return a.from < b.from; });
        for (const auto &u : cover.unverified()) {
            uint64_t at = u.first;
            for (const byte_range_label &l : parts) {
                if (l.to <= at || l.from >= u.second)
                    continue;
                if (l.from > at)
                    leave_mapped(cover, pieces, at, l.from, what);
                const uint64_t to = std::min(l.to, u.second);
                leave_mapped(cover, pieces, std::max(at, l.from), to, l.what);
                at = to;
            }
            if (at < u.second)
                leave_mapped(cover, pieces, at, u.second, what);
        }
    }
    // [from, to) of the walked buffer, left unverified as name where it lies in the file.
    void leave_mapped(segment_cover &cover, const piece_map &pieces, const uint64_t first, const uint64_t last,
                      const char *name) {
        // The pieces it lies in: from the last that begins at or before it.
        size_t k = (size_t)(std::upper_bound(pieces.begin(), pieces.end(), std::make_pair(first, UINT64_MAX)) -
                            pieces.begin());
        for (k = k > 0 ? k - 1 : 0; k < pieces.size() && pieces[k].first < last; k++) {
            const uint64_t from = pieces[k].first;
            const uint64_t to = k + 1 < pieces.size() ? pieces[k + 1].first : cover.size;
            const uint64_t a = std::max(first, from), z = std::min(last, to);
            if (a < z)
                r.leave_unverified(pieces[k].second + (a - from), pieces[k].second + (z - from), name);
        }
    }
};

} // namespace

std::string jpeg_decoder::why() const {
    if (stopped)
        return "stopped";
    if (ran_out)
        return "its data ends before its end-of-image marker";
    if (too_many_scans)
        return "more than " + std::to_string(JPEG_SCANS_MAX) + " scans";
    if (too_large)
        return "its coefficients take " + std::to_string(coefficients) + " bytes, more than the " +
               std::to_string(JPEG_MEMORY >> 20) + " MiB a picture of several scans may hold";
    if (too_many_blocks)
        return "more than " + std::to_string(blocks_allowed(read)) + " blocks decoded from its first " +
               std::to_string(read > coded_from ? read - coded_from : 0) + " bytes of coded data (" +
               std::to_string(per_byte) + " a byte and " + std::to_string(allowance) + ")";
    return std::string("it does not decode cleanly: ") + message;
}

std::string jpeg_decoder::kept() const {
    std::string s = std::to_string(blocks) + " blocks in " + std::to_string(scan) + " scan" +
                    (scan == 1 ? "" : "s") + " from " + std::to_string(end) + " bytes, within " +
                    std::to_string(blocks_allowed(end)) + " blocks (" + std::to_string(per_byte) +
                    " a coded byte and " + std::to_string(allowance) + ") and " +
                    std::to_string(JPEG_SCANS_MAX) + " scans";
    if (coefficients > 0)
        s += ", its coefficients " + std::to_string(coefficients) + " bytes of " + std::to_string(JPEG_MEMORY >> 20) +
             " MiB";
    return s;
}

// Walks the segments and scans from the start of image to its end; the copy must end with
// the end-of-image marker and hold no block of coded data that reads as text.
bool jpeg_whole(copy_reader &r, const char **why) {
    static thread_local std::string detail;
    jpeg_segments segments(r);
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
                const int trailer = segments.trailer(p + 2);
                if (trailer <= 0) {
                    detail = trailer < 0 ? segments.why : "the end of the picture is not the end of the file";
                    *why = detail.c_str();
                    return false;
                }
            }
            if (reads_as_text(coded)) {
                *why = "a block of its coded data reads as text";
                return false;
            }
            if (!segments.finish()) {
                detail = segments.why;
                *why = detail.c_str();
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
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            if (!segments.take(m, p, (uint64_t)(hi << 8 | lo))) {
                detail = segments.why;
                *why = detail.c_str();
                return false;
            }
        }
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
// No object with a destructor lives here: libjpeg's errors come back by longjmp. The
// decompressor is the thread's kept one (k), made on its first picture.
void jpeg_run_on(jpeg_decoder *d, jpeg_input *input, kept_decompressor *k) {
    j_decompress_ptr c = &k->cinfo;
    d->input = input;
    d->seams = nullptr;
    c->err = jpeg_std_error(&d->err);
    d->err.error_exit = jpeg_on_error;
    d->err.emit_message = jpeg_on_message;
    d->err.output_message = jpeg_no_output;
    c->client_data = d;
    if (setjmp(d->jump) != 0) {
        d->whole = false;
        return;
    }
    if (!k->made) {
        jpeg_create_decompress(c);
        k->made = true;
    }
    c->client_data = d;
    // Besides the coefficients, libjpeg's own tables and row buffers.
    c->mem->max_memory_to_use = JPEG_MEMORY + (16l << 20);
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
    d->coded_from = d->pulled - d->src.bytes_in_buffer;
    d->per_byte = c->arith_code ? JPEG_ARITH_BLOCKS_PER_BYTE : JPEG_BLOCKS_PER_BYTE;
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
    jpeg_seams_watch(d, c);
    JSAMPARRAY rows = (*c->mem->alloc_sarray)((j_common_ptr)c, JPOOL_IMAGE,
                                              c->output_width * c->output_components,
                                              (JDIMENSION)c->rec_outbuf_height);
    while (c->output_scanline < c->output_height)
        jpeg_read_scanlines(c, rows, (JDIMENSION)c->rec_outbuf_height);
    // The last rows' blocks are counted while the scan's component records are still
    // held: finishing the decompression frees them.
    jpeg_count_blocks(d, c);
    jpeg_finish_decompress(c);
    d->blocks += d->scan_blocks;
    d->scan_blocks = 0;
    d->end = d->pulled - d->src.bytes_in_buffer;
    d->whole = true;
}

void jpeg_run(jpeg_decoder *d, jpeg_input *input) {
    kept_decompressor *k = take_decompressor();
    jpeg_run_on(d, input, k);
    give_decompressor(k);
}

// Decodes the copy of a candidate (size bytes of f, from its start): its picture whole;
// what follows its end-of-image marker is the walk's to judge. why: what refused it, or
// the bounds it kept within.
bool decode_copy(FILE *f, const uint64_t size, std::string &why) {
    if (copy_seek(f, 0) < 0) {
        why = "its copy cannot be read";
        return false;
    }
    work_pool::kept_bytes piece(CHUNK);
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
    // What follows its end-of-image marker, if anything, the walk of its segments judges.
    if (d.whole) {
        why = d.kept();
        return true;
    }
    why = d.why();
    return false;
}

void decode_pool::submit(FILE *copy, const uint64_t size, const uint64_t memory, char *result) {
    work_pool::wait_below(decodes, 2 * (size_t)work_pool::workers());
    work_pool::run(
        decodes,
        [copy, size, result] {
            std::string why;
            *result = decode_copy(copy, size, why) ? 1 : 0;
            log_info(*result != 0 ? "guess: jpg of %llu bytes decoded whole: %s\n"
                                  : "guess: jpg of %llu bytes refused: %s\n",
                     (unsigned long long)size, why.c_str());
            fclose(copy);
        },
        memory);
}

} // namespace carve_check
