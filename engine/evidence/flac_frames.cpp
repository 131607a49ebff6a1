// flac_frames.cpp - a FLAC stream's frames followed one after another by their headers and
// CRCs.
#include "evidence/flac_frames.h"

#include <cstring>

#include "core/crc.h"

namespace {

// The file's bytes through a window, read forward a byte at a time.
class flac_bytes {
public:
    flac_bytes(const structure_reader &reader, const uint64_t size) : r_(reader), size_(size) {}
    // The byte at, or -1 past the end or where it cannot be read.
    int at(const uint64_t offset) {
        if (offset >= size_)
            return -1;
        if (offset < base_ || offset >= base_ + held_) {
            base_ = offset;
            const uint64_t want = size_ - offset < WINDOW ? size_ - offset : WINDOW;
            held_ = r_.read(r_.context, offset, window_, (size_t)want);
            if (held_ == 0)
                return -1;
        }
        return window_[offset - base_];
    }
    // Up to n bytes at offset into out: the count there.
    size_t get(const uint64_t offset, unsigned char *out, const size_t n) {
        size_t i = 0;
        for (; i < n; i++) {
            const int b = at(offset + i);
            if (b < 0)
                break;
            out[i] = (unsigned char)b;
        }
        return i;
    }

private:
    static const size_t WINDOW = 64 * 1024;
    const structure_reader &r_;
    const uint64_t size_;
    unsigned char window_[WINDOW];
    uint64_t base_ = 0;
    uint64_t held_ = 0;
};

// A frame's header as it reads.
struct frame_head {
    uint32_t block = 0;
    uint32_t length = 0; // the header's bytes, its CRC-8 included
    bool variable = false;
    uint64_t number = 0; // the frame's number, or its first sample's where variable
};

const uint32_t RATES[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
const uint32_t BITS[8] = {0, 8, 12, 0, 16, 20, 24, 32};

// The header in b (n bytes given), as STREAMINFO describes the stream's frames; false when
// it is not one: its sync code, reserved values, fields that differ from STREAMINFO's, or
// its CRC-8.
bool head_of(const unsigned char *b, const size_t n, const flac_stream_info &info, frame_head *h) {
    if (n < 6 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8)
        return false;
    h->variable = (b[1] & 1) != 0;
    const unsigned size_code = b[2] >> 4, rate_code = b[2] & 15;
    const unsigned channel_code = b[3] >> 4, bits_code = (b[3] >> 1) & 7;
    if (size_code == 0 || rate_code == 15 || channel_code > 10 || bits_code == 3 || (b[3] & 1) != 0)
        return false;
    const uint32_t channels = channel_code < 8 ? channel_code + 1 : 2;
    if (channels != info.channels || (bits_code != 0 && BITS[bits_code] != info.bits))
        return false;
    // The frame's or first sample's number, coded as UTF-8 is (up to 7 bytes, 36 bits).
    size_t at = 4;
    unsigned more;
    uint64_t v = b[at];
    if (v < 0x80)
        more = 0;
    else if ((v & 0xE0) == 0xC0)
        more = 1, v &= 0x1F;
    else if ((v & 0xF0) == 0xE0)
        more = 2, v &= 0x0F;
    else if ((v & 0xF8) == 0xF0)
        more = 3, v &= 0x07;
    else if ((v & 0xFC) == 0xF8)
        more = 4, v &= 0x03;
    else if ((v & 0xFE) == 0xFC)
        more = 5, v &= 0x01;
    else if (v == 0xFE && h->variable)
        more = 6, v = 0;
    else
        return false;
    at++;
    for (unsigned i = 0; i < more; i++, at++) {
        if (at >= n || (b[at] & 0xC0) != 0x80)
            return false;
        v = v << 6 | (b[at] & 0x3F);
    }
    h->number = v;
    if (size_code == 1)
        h->block = 192;
    else if (size_code <= 5)
        h->block = 576u << (size_code - 2);
    else if (size_code == 6) {
        if (at + 1 > n)
            return false;
        h->block = b[at++] + 1u;
    } else if (size_code == 7) {
        if (at + 2 > n)
            return false;
        h->block = ((uint32_t)b[at] << 8 | b[at + 1]) + 1u;
        at += 2;
    } else
        h->block = 256u << (size_code - 8);
    uint32_t rate = rate_code == 0 ? info.rate : rate_code < 12 ? RATES[rate_code] : 0;
    if (rate_code == 12) {
        if (at + 1 > n)
            return false;
        rate = b[at++] * 1000u;
    } else if (rate_code == 13 || rate_code == 14) {
        if (at + 2 > n)
            return false;
        rate = ((uint32_t)b[at] << 8 | b[at + 1]) * (rate_code == 14 ? 10u : 1u);
        at += 2;
    }
    if (rate != info.rate || h->block > info.max_block || at + 1 > n)
        return false;
    if (crc8_07(b, (uint32_t)at, 0) != b[at])
        return false;
    h->length = (uint32_t)at + 1;
    return true;
}

// The header at offset, when it is the next frame's: first sample (or frame number) next.
bool next_head(flac_bytes &b, const uint64_t offset, const flac_stream_info &info, const bool variable,
               const uint64_t number, frame_head *h) {
    unsigned char raw[16];
    const size_t n = b.get(offset, raw, sizeof(raw));
    return head_of(raw, n, info, h) && h->variable == variable && h->number == number;
}

} // namespace

bool flac_stream_info_of(const unsigned char *s, flac_stream_info *out) {
    flac_stream_info i;
    i.min_block = (uint32_t)s[0] << 8 | s[1];
    i.max_block = (uint32_t)s[2] << 8 | s[3];
    i.min_frame = (uint32_t)s[4] << 16 | (uint32_t)s[5] << 8 | s[6];
    i.max_frame = (uint32_t)s[7] << 16 | (uint32_t)s[8] << 8 | s[9];
    i.rate = (uint32_t)s[10] << 12 | (uint32_t)s[11] << 4 | s[12] >> 4;
    i.channels = ((s[12] >> 1) & 7) + 1u;
    i.bits = (((uint32_t)s[12] & 1) << 4 | s[13] >> 4) + 1u;
    i.total = ((uint64_t)s[13] & 15) << 32 | (uint64_t)s[14] << 24 | (uint64_t)s[15] << 16 | (uint64_t)s[16] << 8 |
              s[17];
    if (i.min_block < 16 || i.max_block < i.min_block || i.rate == 0 || i.bits < 4 ||
        (i.max_frame != 0 && i.min_frame > i.max_frame))
        return false;
    *out = i;
    return true;
}

bool flac_metadata_end(const structure_reader &reader, const uint64_t size, flac_stream_info *info,
                       uint64_t *end) {
    unsigned char head[42];
    if (reader.read == nullptr || size < sizeof(head) || reader.read(reader.context, 0, head, sizeof(head)) != sizeof(head) ||
        memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0 || head[5] != 0 || head[6] != 0 || head[7] != 34 ||
        !flac_stream_info_of(head + 8, info))
        return false;
    uint64_t at = 4;
    bool last = false;
    while (!last) {
        unsigned char h[4];
        if (at + 4 > size || reader.read(reader.context, at, h, 4) != 4)
            return false;
        last = (h[0] & 0x80) != 0;
        at += 4 + ((uint64_t)h[1] << 16 | (uint64_t)h[2] << 8 | h[3]);
        if (at > size)
            return false;
    }
    *end = at;
    return true;
}

bool flac_follow_frames(const structure_reader &reader, const uint64_t size, const uint64_t from,
                        const flac_stream_info &info, flac_walk *w) {
    flac_bytes b(reader, size);
    frame_head h;
    {
        unsigned char raw[16];
        const size_t n = b.get(from, raw, sizeof(raw));
        if (!head_of(raw, n, info, &h) || h.number != 0) {
            w->why = "its first frame's header is not one of its stream";
            return false;
        }
    }
    const bool variable = h.variable;
    const uint32_t first_block = h.block;
    uint64_t p = from;
    while (true) {
        w->starts.push_back(p);
        // A frame holds at most its samples as they are (a verbatim subframe of each channel,
        // a side channel one bit wider), its header and its CRC.
        const uint64_t cap = 64 + (uint64_t)h.block * info.channels * (info.bits + 1) / 8 + 8 * info.channels;
        const uint64_t limit = size - p < cap ? size : p + cap;
        const uint64_t after = w->samples + h.block;
        const bool completes = info.total != 0 && after >= info.total;
        if (info.total != 0 && after > info.total) {
            w->why = "its frames give more samples than its STREAMINFO announces";
            return false;
        }
        if (h.block < info.min_block && !completes && size - p > cap) {
            w->why = "a frame before its last one is shorter than its STREAMINFO allows";
            return false;
        }
        if (!variable && h.block != first_block && !completes && size - p > cap) {
            w->why = "a frame of a fixed block size differs from the others";
            return false;
        }
        uint16_t crc = 0;
        uint64_t q = p;
        uint64_t next = 0;  // where the next frame's header follows
        uint64_t ended = 0; // the last place the frame may end, where nothing follows
        frame_head following;
        const uint64_t number = variable ? after : w->frames + 1;
        while (q < limit) {
            const int c = b.at(q);
            if (c < 0) {
                w->why = "its frames cannot be read";
                return false;
            }
            crc = crc16_8005_byte(crc, (unsigned char)c);
            q++;
            if (crc != 0 || q < p + h.length + 3)
                continue;
            if (q == size || completes) {
                // The first such place, or the file's end where the CRC holds there too.
                if (ended == 0 || q == size)
                    ended = q;
                continue;
            }
            if (next_head(b, q, info, variable, number, &following)) {
                next = q;
                break;
            }
        }
        w->frames++;
        w->samples = after;
        if (next == 0) {
            if (ended == 0) {
                w->why = q >= size ? "its last frame's CRC-16 does not hold at the end"
                                   : "a frame's CRC-16 does not hold where the next frame begins";
                w->samples -= h.block;
                w->frames--;
                w->end = p;
                return false;
            }
            w->end = ended;
            w->reached_total = completes;
            if (info.total != 0 && !completes) {
                w->why = "its frames give fewer samples than its STREAMINFO announces";
                return false;
            }
            return true;
        }
        p = next;
        h = following;
    }
}
