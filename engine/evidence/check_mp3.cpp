// check_mp3.cpp - the whole-file check of an MPEG audio stream: an ID3v2 tag at the start
// walked frame by frame to its size (and its footer), then frame headers back to back, each
// where the frame before ends by its bit rate, sample rate and padding, all of one version,
// layer, sample rate and channel count, a Layer III frame's CRC where its header says it
// carries one, a Xing, Info or VBRI header's frame and byte counts against the frames, then
// the tags players append (APEv2, Lyrics3 v2, ID3v1) to the file's end.
//
// A frame's audio cannot be verified beyond its header, but a header every few hundred bytes
// shows the stream's framing in every cluster: the frames' payloads count as verified by the
// chain. Left unverified: the ID3v2 frames whose contents are not read (pictures, private
// and binary frames; text, comments and lyrics that do not read as their encoding says),
// an extended header, padding that is not zeros, the items of an APEv2 tag, Lyrics3 and
// ID3v1 fields.
#include "evidence/check_copy.h"
#include "evidence/mp3_tables.h"
#include "core/crc.h"
#include "fs/fs_bytes.h"

namespace carve_check {

namespace {

bool mp3_refuse(copy_reader &r, const char **why, const char *reason) {
    *why = r.stopped ? "stopped" : reason;
    return false;
}

struct mp3_head {
    unsigned version = 0, layer = 0;
    bool crc = false; // a CRC-16 follows the header
    bool mono = false;
    uint32_t hz = 0;
    uint32_t length = 0;
    bool free_format = false;
};

// The header in h; false when it is none (its sync, reserved values).
bool mp3_head_of(const unsigned char *h, mp3_head *m) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    m->version = (h[1] >> 3) & 3;
    m->layer = (h[1] >> 1) & 3;
    m->crc = (h[1] & 1) == 0;
    const unsigned rate_index = h[2] >> 4, hz_index = (h[2] >> 2) & 3;
    const unsigned padding = (h[2] >> 1) & 1;
    m->mono = (h[3] >> 6) == 3;
    if (m->version == 1 || m->layer == 0 || rate_index == 15 || hz_index == 3 || (h[3] & 3) == 2)
        return false;
    m->hz = MP3_HZ[m->version][hz_index];
    m->free_format = rate_index == 0;
    if (m->free_format)
        return true;
    const uint32_t kbits = MP3_RATES[m->version == 3][m->layer][rate_index];
    if (m->layer == 3)
        m->length = (12000 * kbits / m->hz + padding) * 4;
    else if (m->layer == 1 && m->version != 3)
        m->length = 72000 * kbits / m->hz + padding;
    else
        m->length = 144000 * kbits / m->hz + padding;
    return true;
}

// The bytes of a Layer III frame's side information.
uint32_t mp3_side_info(const mp3_head &m) { return m.version == 3 ? (m.mono ? 17 : 32) : (m.mono ? 9 : 17); }

uint32_t mp3_syncsafe(const unsigned char *b) {
    return (uint32_t)b[0] << 21 | (uint32_t)b[1] << 14 | (uint32_t)b[2] << 7 | b[3];
}

bool mp3_frame_id(const unsigned char *b, const unsigned n) {
    for (unsigned i = 0; i < n; i++)
        if (!((b[i] >= 'A' && b[i] <= 'Z') || (b[i] >= '0' && b[i] <= '9')))
            return false;
    return true;
}

// Whether a text frame's contents (b, n bytes: its encoding, then its text) read as that
// encoding's text: no control characters but the NULs that separate values.
bool mp3_text(const unsigned char *b, const size_t n) {
    if (n == 0 || b[0] > 3)
        return false;
    if (b[0] == 1 || b[0] == 2) {
        if ((n - 1) % 2 != 0)
            return false;
        const bool be = b[0] == 2 || (n >= 3 && b[1] == 0xFE && b[2] == 0xFF);
        for (size_t i = 1; i + 1 < n; i += 2) {
            const unsigned u = be ? (unsigned)b[i] << 8 | b[i + 1] : (unsigned)b[i + 1] << 8 | b[i];
            if (u != 0 && u < 0x20 && u != '\n' && u != '\r' && u != '\t')
                return false;
        }
        return true;
    }
    for (size_t i = 1; i < n;) {
        const unsigned c = b[i];
        if (c != 0 && c < 0x20 && c != '\n' && c != '\r' && c != '\t')
            return false;
        if (b[0] == 0 || c < 0x80) {
            i++;
            continue;
        }
        const size_t length = utf8_sequence(b, i, n);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Whether [at, end) holds only zeros.
bool mp3_zeros(copy_reader &r, const uint64_t at, const uint64_t end) {
    std::vector<unsigned char> b(CHUNK);
    for (uint64_t p = at; p < end;) {
        const size_t want = (size_t)std::min<uint64_t>(CHUNK, end - p);
        if (r.read(p, b.data(), want) != want)
            return false;
        for (size_t i = 0; i < want; i++)
            if (b[i] != 0)
                return false;
        p += want;
    }
    return true;
}

// The ID3v2 tag at the start: where it ends (its footer included), or 0 with *why.
uint64_t mp3_id3v2(copy_reader &r, const char **why) {
    unsigned char h[10];
    if (r.read(0, h, 10) != 10 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) & 0x80) {
        *why = "its ID3v2 tag's header is not one";
        return 0;
    }
    const unsigned version = h[3];
    const unsigned flags = h[5];
    const uint64_t end = 10 + (uint64_t)mp3_syncsafe(h + 6);
    const bool footer = version == 4 && (flags & 0x10) != 0;
    if (end + (footer ? 10 : 0) > r.size) {
        *why = "its ID3v2 tag runs past the end";
        return 0;
    }
    if (footer) {
        unsigned char f[10];
        if (r.read(end, f, 10) != 10 || memcmp(f, "3DI", 3) != 0 || memcmp(f + 3, h + 3, 7) != 0) {
            *why = "its ID3v2 tag's footer is not one";
            return 0;
        }
    }
    const uint64_t tag_end = end + (footer ? 10 : 0);
    // A whole tag unsynchronised (before version 4) has frames whose sizes do not tell
    // where they end in the file: it is left unread.
    if (version < 4 && (flags & 0x80) != 0) {
        r.leave_unverified(10, end, "an unsynchronised ID3v2 tag");
        return tag_end;
    }
    uint64_t p = 10;
    if ((flags & 0x40) != 0 && version >= 3) {
        unsigned char x[4];
        if (r.read(p, x, 4) != 4) {
            *why = "its ID3v2 tag runs past the end";
            return 0;
        }
        const uint64_t length = version == 4 ? mp3_syncsafe(x) : (uint64_t)fs_be32(x, 0) + 4;
        if (length < 6 || length > end - p) {
            *why = "its ID3v2 extended header is not one";
            return 0;
        }
        r.leave_unverified(p, p + length, "an ID3v2 extended header");
        p += length;
    }
    const unsigned id_length = version == 2 ? 3 : 4;
    const unsigned head_length = version == 2 ? 6 : 10;
    std::vector<unsigned char> contents;
    while (p < end) {
        unsigned char f[10];
        if (r.halted() || r.read(p, f, 1) != 1) {
            *why = "stopped";
            return 0;
        }
        if (f[0] == 0) {
            // Padding to the tag's end.
            if (!mp3_zeros(r, p, end))
                r.leave_unverified(p, end, "an ID3v2 tag's padding");
            break;
        }
        if (end - p < head_length || r.read(p, f, head_length) != head_length || !mp3_frame_id(f, id_length)) {
            *why = "an ID3v2 frame is not one";
            return 0;
        }
        uint64_t length = version == 2 ? (uint64_t)f[3] << 16 | (uint64_t)f[4] << 8 | f[5] : fs_be32(f, 4);
        if (version == 4 && (f[4] | f[5] | f[6] | f[7]) < 0x80) {
            // Syncsafe, as the version says, unless the plain size is the one that reaches
            // the next frame, padding or the end (as some writers give it).
            const uint64_t safe = mp3_syncsafe(f + 4);
            const auto fits = [&](const uint64_t n) {
                const uint64_t next = p + head_length + n;
                if (next >= end)
                    return next == end;
                unsigned char id[4];
                return r.read(next, id, 4) == 4 && (id[0] == 0 || mp3_frame_id(id, 4));
            };
            if (safe != length && (fits(safe) || !fits(length)))
                length = safe;
        }
        const uint64_t at = p + head_length;
        if (length == 0 || length > end - at) {
            *why = "an ID3v2 frame runs past its tag";
            return 0;
        }
        const bool transformed = version == 3 ? (f[9] & 0xE0) != 0 : version == 4 ? (f[9] & 0x4E) != 0 : false;
        bool read = false;
        // Text frames, and comments and lyrics (their encoding, a language, then text).
        const bool text = f[0] == 'T';
        const bool comment = memcmp(f, version == 2 ? "COM" : "COMM", id_length) == 0 ||
                             memcmp(f, version == 2 ? "ULT" : "USLT", id_length) == 0;
        if ((text || (comment && length >= 4)) && !transformed && length <= (1u << 20)) {
            contents.resize((size_t)length);
            if (r.read(at, contents.data(), (size_t)length) != length) {
                *why = "stopped";
                return 0;
            }
            if (comment) {
                const bool language = (contents[1] >= 'a' && contents[1] <= 'z') || contents[1] == 'X' ||
                                      (contents[1] >= 'A' && contents[1] <= 'Z') || contents[1] == 0;
                contents.erase(contents.begin() + 1, contents.begin() + 4);
                read = language && mp3_text(contents.data(), contents.size());
            } else {
                read = mp3_text(contents.data(), contents.size());
            }
        }
        if (!read)
            r.leave_unverified(at, at + length, "an ID3v2 frame");
        p = at + length;
    }
    return tag_end;
}

// Where the tags appended after the frames begin: an ID3v1 tag at the very end, and before
// it APEv2 tags and a Lyrics3 v2 block, each left unverified but for its frame of bytes.
uint64_t mp3_tail(copy_reader &r, const uint64_t from) {
    uint64_t tail = r.size;
    unsigned char b[32];
    if (tail - from >= 128 && r.read(tail - 128, b, 3) == 3 && memcmp(b, "TAG", 3) == 0) {
        r.leave_unverified(tail - 125, tail, "an ID3v1 tag");
        tail -= 128;
    }
    for (int round = 0; round < 4; round++) {
        if (tail - from >= 32 && r.read(tail - 32, b, 32) == 32 && memcmp(b, "APETAGEX", 8) == 0) {
            const uint64_t size = fs_le32(b, 12);
            const bool header = (fs_le32(b, 20) & 0x80000000u) != 0;
            const uint64_t whole = size + (header ? 32 : 0);
            if (size < 32 || whole > tail - from)
                break;
            r.leave_unverified(tail - whole + (header ? 32 : 0), tail - 32, "an APE tag");
            tail -= whole;
            continue;
        }
        if (tail - from >= 15 + 11 && r.read(tail - 15, b, 15) == 15 && memcmp(b + 6, "LYRICS200", 9) == 0) {
            uint64_t size = 0;
            bool digits = true;
            for (int i = 0; i < 6; i++) {
                digits = digits && b[i] >= '0' && b[i] <= '9';
                size = size * 10 + (uint64_t)(b[i] - '0');
            }
            unsigned char begin[11];
            if (!digits || size + 15 > tail - from || r.read(tail - 15 - size, begin, 11) != 11 ||
                memcmp(begin, "LYRICSBEGIN", 11) != 0)
                break;
            r.leave_unverified(tail - 15 - size + 11, tail - 15, "a Lyrics3 block");
            tail -= 15 + size;
            continue;
        }
        break;
    }
    return tail;
}

} // namespace

bool mp3_whole(copy_reader &r, const char **why) {
    unsigned char h[4];
    uint64_t p = 0;
    if (r.read(0, h, 3) == 3 && memcmp(h, "ID3", 3) == 0) {
        p = mp3_id3v2(r, why);
        if (p == 0)
            return mp3_refuse(r, why, *why);
        // Zeros some writers leave after the tag.
        uint64_t q = p;
        while (q < r.size && r.byte(q) == 0)
            q++;
        p = q;
    }
    const uint64_t tail = mp3_tail(r, p);
    mp3_head first;
    uint64_t frames = 0;
    const uint64_t audio = p;
    uint64_t counted_frames = 0, counted_bytes = 0; // a Xing, Info or VBRI header's
    bool counted = false, counts_bytes = false;
    uint64_t info_at = UINT64_MAX; // the frame that carries them, itself no audio
    std::vector<unsigned char> frame;
    while (p < tail) {
        if ((frames & 1023) == 0 && r.halted())
            return mp3_refuse(r, why, "stopped");
        mp3_head m;
        if (tail - p < 4 || r.read(p, h, 4) != 4 || !mp3_head_of(h, &m))
            return mp3_refuse(r, why, frames == 0 ? "it does not begin with an MPEG audio frame"
                                                  : "a frame header is not where the frame before ends");
        if (m.free_format)
            return mp3_refuse(r, why, "its frames are free-format, whose lengths the check cannot follow");
        if (frames == 0)
            first = m;
        else if (m.version != first.version || m.layer != first.layer || m.hz != first.hz || m.mono != first.mono)
            return mp3_refuse(r, why, "a frame's version, layer, sample rate or channels differ from its stream's");
        if (m.length > tail - p)
            return mp3_refuse(r, why, "its last frame runs past the end of its frames");
        const bool layer3 = m.layer == 1;
        const uint32_t side = layer3 ? mp3_side_info(m) : 0;
        if ((layer3 && m.crc) || frames == 0) {
            const uint32_t want = std::min<uint32_t>(m.length, 4 + 2 + 32 + 160);
            frame.resize(want);
            if (r.read(p, frame.data(), want) != want)
                return mp3_refuse(r, why, "stopped");
            if (layer3 && m.crc) {
                if (want < 6 + side)
                    return mp3_refuse(r, why, "a frame is shorter than its header says");
                uint16_t crc = crc16_8005(frame.data() + 2, 2, 0xFFFF);
                crc = crc16_8005(frame.data() + 6, side, crc);
                if (crc != fs_be16(frame.data(), 4))
                    return mp3_refuse(r, why, "a frame's CRC does not match");
            }
            if (frames == 0 && layer3) {
                const uint32_t x = 4 + (m.crc ? 2 : 0) + side;
                if (want >= x + 16 && (memcmp(&frame[x], "Xing", 4) == 0 || memcmp(&frame[x], "Info", 4) == 0)) {
                    const uint32_t flags = fs_be32(frame.data(), x + 4);
                    uint32_t at = x + 8;
                    if (flags & 1) {
                        counted = true;
                        counted_frames = fs_be32(frame.data(), at);
                        at += 4;
                    }
                    if (flags & 2) {
                        counts_bytes = true;
                        counted_bytes = fs_be32(frame.data(), at);
                    }
                    info_at = p;
                } else if (want >= 36 + 18 && memcmp(&frame[36], "VBRI", 4) == 0) {
                    counted = counts_bytes = true;
                    counted_bytes = fs_be32(frame.data(), 36 + 10);
                    counted_frames = fs_be32(frame.data(), 36 + 14);
                    info_at = p;
                }
            }
        }
        frames++;
        p += m.length;
    }
    if (frames == 0)
        return mp3_refuse(r, why, "it holds no MPEG audio frame");
    if (counted) {
        // The counts take in the frame that carries them, or leave it out, as writers do.
        const uint64_t all = frames, bytes = tail - audio;
        const uint64_t own = info_at == audio ? first.length : 0;
        if (counted_frames != all && counted_frames != all - (own != 0))
            return mp3_refuse(r, why, "its frames are not as many as its VBR header counts");
        if (counts_bytes && counted_bytes != bytes && counted_bytes != bytes - own && counted_bytes != tail)
            return mp3_refuse(r, why, "its frames' bytes are not as many as its VBR header counts");
    }
    return true;
}

} // namespace carve_check
