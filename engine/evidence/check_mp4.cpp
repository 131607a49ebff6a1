// check_mp4.cpp - the whole-file check of an MP4, MOV or one of their kin: the top-level
// boxes back to back to the file's end, the movie box walked to its sample tables, and
// every sample those tables (or a fragment's runs) place checked to lie inside a media data
// box without overlapping another's.
//
// What is verified: every box's framing inside the boxes walked (children filling their
// parent to the byte), the movie, track and media headers' sizes, the sample tables' sizes
// against their counts, the tables against each other (the chunks hold exactly the samples
// sized), each sample's place, and for H.264 and HEVC tracks (avcC, hvcC) each sample's
// framing: its NAL units' lengths add up to the sample's size, each unit's header valid.
// What is left unverified: the payload of every sample (a NAL unit's bytes after its
// header; the whole of an AAC or other sample, whose placement only is checked), the bytes
// of a media data box that no sample places, the sample descriptions, user data, padding
// boxes (free, skip, wide) and any box this walk does not read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "evidence/check_copy.h"

namespace carve_check {
namespace mp4_walk {

typedef std::pair<uint64_t, uint64_t> span;

struct box {
    uint64_t start = 0, body = 0, end = 0;
    char type[5] = {0};
    bool is(const char *t) const { return memcmp(type, t, 4) == 0; }
};

// A track's sample tables as its boxes give them.
struct track {
    uint32_t id = 0;
    int nal = 0;          // 0: samples of no NAL framing; 1: H.264; 2: HEVC
    int length_size = 4;  // the bytes of a NAL unit's length
    bool sized = false, chunked = false, mapped = false;
    uint32_t constant = 0;  // stsz's size of every sample, 0: sizes listed
    uint64_t count = 0;     // the samples sized
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> chunks;                  // each chunk's offset
    std::vector<std::pair<uint32_t, uint32_t>> map; // stsc: first chunk (from 1), samples per chunk
    uint32_t default_size = 0;                     // trex's, for fragments
};

// A run of samples of one track that lie back to back in the file.
struct run {
    uint64_t from, to;
};

class walker {
public:
    walker(copy_reader &reader) : r(reader) {}

    bool whole(const char **why);

private:
    copy_reader &r;
    const char *why_ = nullptr;
    std::vector<track> tracks;
    std::vector<run> runs;
    std::vector<span> mdats;     // the payloads of the media data boxes
    struct named_span {
        uint64_t from, to;
        const char *what;
        bool operator<(const named_span &o) const { return from < o.from || (from == o.from && to < o.to); }
    };
    std::vector<named_span> unchecked; // gathered, then handed over sorted
    bool movie = false;
    uint64_t steps = 0;

    bool fail(const char *why) {
        if (why_ == nullptr)
            why_ = r.stopped ? "stopped" : why;
        return false;
    }
    void leave(const uint64_t from, const uint64_t to, const char *what) {
        if (from < to)
            unchecked.push_back({from, to, what});
    }
    bool be32(const uint64_t at, uint32_t *v) {
        unsigned char b[4];
        if (r.read(at, b, 4) != 4)
            return false;
        *v = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
        return true;
    }
    bool be64(const uint64_t at, uint64_t *v) {
        uint32_t a, b;
        if (!be32(at, &a) || !be32(at + 4, &b))
            return false;
        *v = (uint64_t)a << 32 | b;
        return true;
    }
    bool halted() {
        if ((++steps & 0xFFF) == 0 && r.halted())
            return fail("stopped");
        return false;
    }

    // The box at at, within [at, limit).
    bool header(const uint64_t at, const uint64_t limit, box *b) {
        unsigned char h[16];
        if (limit - at < 8 || r.read(at, h, 8) != 8)
            return fail("a box runs past the end");
        uint64_t size = (uint64_t)h[0] << 24 | (uint64_t)h[1] << 16 | (uint64_t)h[2] << 8 | h[3];
        uint64_t length = 8;
        if (size == 1) {
            if (limit - at < 16 || !be64(at + 8, &size))
                return fail("a box runs past the end");
            length = 16;
        } else if (size == 0) {
            size = limit - at; // runs to the end of what holds it
        }
        if (size < length)
            return fail("a box is smaller than its header");
        if (size > limit - at)
            return fail("a box runs past the box or file that holds it");
        for (int i = 0; i < 4; i++) {
            if (h[4 + i] < 0x20 || h[4 + i] > 0x7E) {
                if (h[4 + i] != 0xA9) // (c), as QuickTime's user data names begin
                    return fail("a box's type is not a name");
            }
            b->type[i] = (char)h[4 + i];
        }
        b->start = at;
        b->body = at + length;
        b->end = at + size;
        return true;
    }

    // A full box's table: its fixed fields, then count entries of entry bytes, to its end.
    bool table(const box &b, const uint64_t fixed, const uint64_t entry, uint32_t *count) {
        if (b.end - b.body < 4 + fixed + 4 || !be32(b.body + 4 + fixed, count))
            return fail("a sample table is smaller than its header");
        if ((b.end - b.body - 8 - fixed) != (uint64_t)*count * entry)
            return fail("a sample table's size does not match its count");
        return true;
    }

    bool children(const uint64_t from, const uint64_t to, int depth, track *t);
    bool leaf(const box &b, track *t);
    bool description(const box &b, track *t);
    bool place(const track &t);
    bool samples_framed(const track &t, uint64_t at, uint64_t n, uint64_t *sample, uint64_t end);
    bool fragment(const box &moof);
    bool nal_units(const track &t, uint64_t at, uint64_t end);
};

bool walker::children(const uint64_t from, const uint64_t to, const int depth, track *t) {
    if (depth > 12)
        return fail("its boxes nest too deep");
    uint64_t at = from;
    while (at < to) {
        if (halted())
            return false;
        if (to - at < 8) {
            // QuickTime ends some lists with four zero bytes.
            uint32_t zero = 1;
            if (to - at == 4 && be32(at, &zero) && zero == 0)
                return true;
            return fail("a box's children do not fill it");
        }
        box b;
        if (!header(at, to, &b))
            return false;
        static const char *const containers[] = {"trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex"};
        bool container = false;
        for (const char *c : containers)
            container = container || b.is(c);
        if (b.is("trak")) {
            if (t != nullptr)
                return fail("a track holds another track");
            tracks.push_back(track());
            if (!children(b.body, b.end, depth + 1, &tracks.back()))
                return false;
            if (!place(tracks.back()))
                return false;
        } else if (container) {
            if (!children(b.body, b.end, depth + 1, t))
                return false;
        } else if (!leaf(b, t)) {
            return false;
        }
        at = b.end;
    }
    return true;
}

bool walker::leaf(const box &b, track *t) {
    const uint64_t body = b.end - b.body;
    uint32_t count = 0;
    if (b.is("mvhd") || b.is("tkhd") || b.is("mdhd")) {
        const int version = r.byte(b.body);
        const uint64_t v0 = b.is("mvhd") ? 100 : b.is("tkhd") ? 84 : 24;
        const uint64_t v1 = b.is("mvhd") ? 112 : b.is("tkhd") ? 96 : 36;
        if (!((version == 0 && body == v0) || (version == 1 && body == v1)))
            return fail("a movie, track or media header's size does not match its version");
        if (b.is("tkhd") && t != nullptr && !be32(b.body + (version == 1 ? 20 : 12), &t->id))
            return fail("a box runs past the end");
        return true;
    }
    if (t != nullptr && (b.is("stts") || b.is("ctts")))
        return table(b, 0, 8, &count);
    if (t != nullptr && (b.is("stss") || b.is("stps")))
        return table(b, 0, 4, &count);
    if (t != nullptr && b.is("elst")) {
        const int version = r.byte(b.body);
        return table(b, 0, version == 1 ? 20 : 12, &count);
    }
    if (t != nullptr && b.is("stsc")) {
        if (t->mapped || !table(b, 0, 12, &count))
            return t->mapped ? fail("a track has two sample-to-chunk tables") : false;
        t->mapped = true;
        t->map.reserve(count);
        for (uint32_t i = 0; i < count; i++) {
            uint32_t first, per;
            if (!be32(b.body + 8 + 12ull * i, &first) || !be32(b.body + 12 + 12ull * i, &per))
                return fail("a box runs past the end");
            if ((i == 0 && first != 1) || (i > 0 && first <= t->map.back().first))
                return fail("a sample-to-chunk table's chunks are out of order");
            t->map.push_back({first, per});
        }
        return true;
    }
    if (t != nullptr && (b.is("stco") || b.is("co64"))) {
        const bool wide = b.is("co64");
        if (t->chunked)
            return fail("a track has two chunk offset tables");
        if (!table(b, 0, wide ? 8 : 4, &count))
            return false;
        t->chunked = true;
        t->chunks.resize(count);
        for (uint32_t i = 0; i < count; i++) {
            uint32_t v32 = 0;
            const bool ok = wide ? be64(b.body + 8 + 8ull * i, &t->chunks[i]) : be32(b.body + 8 + 4ull * i, &v32);
            if (!ok)
                return fail("a box runs past the end");
            if (!wide)
                t->chunks[i] = v32;
        }
        return true;
    }
    if (t != nullptr && b.is("stsz")) {
        uint32_t constant = 0;
        if (t->sized)
            return fail("a track has two sample size tables");
        if (body < 12 || !be32(b.body + 4, &constant) || !be32(b.body + 8, &count))
            return fail("a sample table is smaller than its header");
        if (body != 12 + (constant == 0 ? 4ull * count : 0))
            return fail("a sample table's size does not match its count");
        t->sized = true;
        t->constant = constant;
        t->count = count;
        if (constant == 0) {
            t->sizes.resize(count);
            for (uint32_t i = 0; i < count; i++)
                if (!be32(b.body + 12 + 4ull * i, &t->sizes[i]))
                    return fail("a box runs past the end");
        }
        return true;
    }
    if (t != nullptr && b.is("stz2")) {
        uint32_t field = 0;
        if (t->sized)
            return fail("a track has two sample size tables");
        if (body < 12 || !be32(b.body + 4, &field) || !be32(b.body + 8, &count))
            return fail("a sample table is smaller than its header");
        field &= 0xFF;
        if ((field != 4 && field != 8 && field != 16) || body != 12 + (field * (uint64_t)count + 7) / 8)
            return fail("a sample table's size does not match its count");
        t->sized = true;
        t->count = count;
        t->sizes.resize(count);
        for (uint32_t i = 0; i < count; i++) {
            const uint64_t bit = (uint64_t)i * field;
            const int hi = r.byte(b.body + 12 + bit / 8);
            const int lo = field == 16 ? r.byte(b.body + 13 + bit / 8) : 0;
            if (hi < 0 || lo < 0)
                return fail("a box runs past the end");
            t->sizes[i] = field == 16 ? (uint32_t)(hi << 8 | lo)
                          : field == 8 ? (uint32_t)hi
                                       : (uint32_t)((bit % 8 == 0 ? hi >> 4 : hi) & 0xF);
        }
        return true;
    }
    if (b.is("trex")) {
        uint32_t id = 0, size = 0;
        if (body != 24 || !be32(b.body + 4, &id) || !be32(b.body + 16, &size))
            return fail("a track's fragment defaults are not 24 bytes");
        for (track &k : tracks)
            if (k.id == id)
                k.default_size = size;
        return true;
    }
    if (t != nullptr && b.is("stsd"))
        return description(b, t);
    // Headers of handlers and media, data references, user data, sample groups and boxes
    // this walk does not know: framed, their bytes not read.
    leave(b.body, b.end, "a box this check does not read");
    return true;
}

// The track's sample description: whose coding frames its samples as NAL units. Its bytes
// (codec settings, names) are left unverified.
bool walker::description(const box &b, track *t) {
    leave(b.body, b.end, "a sample description");
    uint32_t count = 0;
    if (b.end - b.body < 8 || !be32(b.body + 4, &count))
        return fail("a sample description is smaller than its header");
    box entry;
    if (count != 1 || b.end - b.body < 16 || !header(b.body + 8, b.end, &entry))
        return why_ == nullptr;
    int nal = 0;
    if (entry.is("avc1") || entry.is("avc3"))
        nal = 1;
    else if (entry.is("hvc1") || entry.is("hev1"))
        nal = 2;
    if (nal == 0)
        return true;
    // A visual sample entry: 78 bytes of fields, then its boxes.
    uint64_t at = entry.body + 78;
    while (at + 8 <= entry.end) {
        box c;
        if (!header(at, entry.end, &c))
            return fail("a video sample description's boxes do not fill it");
        if ((nal == 1 && c.is("avcC") && c.end - c.body >= 5) || (nal == 2 && c.is("hvcC") && c.end - c.body >= 23)) {
            const int b4 = r.byte(c.body + (nal == 1 ? 4 : 21));
            if (b4 < 0)
                return fail("a box runs past the end");
            t->nal = nal;
            t->length_size = (b4 & 3) + 1;
            if (t->length_size == 3)
                t->nal = 0; // lengths of 3 bytes are not allowed: read as unframed
            return true;
        }
        at = c.end;
    }
    return true;
}

// The NAL units of one sample, [at, end): lengths adding up to the sample, headers valid.
bool walker::nal_units(const track &t, uint64_t at, const uint64_t end) {
    const uint64_t header_bytes = t.nal == 1 ? 1 : 2;
    while (at < end) {
        if (halted())
            return false;
        unsigned char b[6];
        const size_t want = (size_t)(t.length_size + header_bytes);
        if (end - at < want || r.read(at, b, want) != want)
            return fail("a video sample's NAL units do not add up to its size");
        uint64_t length = 0;
        for (int i = 0; i < t.length_size; i++)
            length = length << 8 | b[i];
        const unsigned char *h = b + t.length_size;
        at += (uint64_t)t.length_size;
        if (length < header_bytes || length > end - at)
            return fail("a video sample's NAL units do not add up to its size");
        bool valid;
        if (t.nal == 1) {
            const int type = h[0] & 0x1F;
            valid = (h[0] & 0x80) == 0 && type >= 1 && type <= 23;
        } else {
            const int type = h[0] >> 1 & 0x3F;
            valid = (h[0] & 0x80) == 0 && type <= 40 && (h[1] & 7) != 0;
        }
        if (!valid)
            return fail("a video sample holds a NAL unit whose header is not its coding's");
        leave(at + header_bytes, at + length, "a video sample's coded data");
        at += length;
    }
    return true;
}

// The samples of a track's chunks, each chunk one run; the tables must agree.
bool walker::place(const track &t) {
    if (!t.sized && !t.chunked && !t.mapped)
        return true;
    if (t.count == 0 && t.chunks.empty())
        return true; // a fragmented movie's track: its samples are in the fragments
    if (!t.sized || !t.chunked || !t.mapped || t.map.empty())
        return fail("a track's sample tables are incomplete");
    uint64_t sample = 0;
    size_t e = 0;
    for (uint64_t c = 0; c < t.chunks.size(); c++) {
        if (halted())
            return false;
        while (e + 1 < t.map.size() && t.map[e + 1].first <= c + 1)
            e++;
        const uint64_t per = t.map[e].second;
        if (per > t.count - sample)
            return fail("a track's chunks hold more samples than its sizes list");
        uint64_t length = 0;
        if (t.constant != 0) {
            length = per * t.constant;
        } else {
            for (uint64_t k = 0; k < per; k++)
                length += t.sizes[sample + k];
        }
        const uint64_t from = t.chunks[c];
        if (from > r.size || length > r.size - from)
            return fail("a sample lies past the end of the file");
        if (t.nal != 0) {
            uint64_t at = from;
            for (uint64_t k = 0; k < per; k++) {
                const uint64_t n = t.constant != 0 ? t.constant : t.sizes[sample + k];
                if (!nal_units(t, at, at + n))
                    return false;
                at += n;
            }
        } else {
            leave(from, from + length, "a sample's data");
        }
        if (length != 0)
            runs.push_back({from, from + length});
        sample += per;
    }
    if (sample != t.count)
        return fail("a track's chunks hold fewer samples than its sizes list");
    return true;
}

// A movie fragment: each track fragment's runs placed from its base.
bool walker::fragment(const box &moof) {
    uint64_t at = moof.body;
    uint64_t previous_end = moof.start; // where a track fragment's data begin by default
    bool first_traf = true;
    while (at < moof.end) {
        box b;
        if (!header(at, moof.end, &b))
            return false;
        if (b.is("mfhd")) {
            if (b.end - b.body != 8)
                return fail("a fragment's header is not 8 bytes");
        } else if (b.is("traf")) {
            uint64_t base = first_traf ? moof.start : previous_end;
            first_traf = false;
            const track *t = nullptr;
            uint32_t default_size = 0;
            bool have_default = false, seen_header = false;
            uint64_t data_end = base; // where the next run without an offset begins
            bool first_run = true;
            for (uint64_t p = b.body; p < b.end;) {
                if (halted())
                    return false;
                box c;
                if (!header(p, b.end, &c))
                    return false;
                uint32_t flags = 0, id = 0;
                if (c.is("tfhd")) {
                    if (!be32(c.body, &flags) || !be32(c.body + 4, &id))
                        return fail("a box runs past the end");
                    flags &= 0xFFFFFF;
                    uint64_t q = c.body + 8;
                    if (flags & 1) {
                        if (!be64(q, &base))
                            return fail("a box runs past the end");
                        q += 8;
                    } else if (flags & 0x20000) {
                        base = moof.start;
                    }
                    q += (flags & 2 ? 4 : 0) + (flags & 8 ? 4 : 0);
                    if (flags & 0x10) {
                        if (!be32(q, &default_size))
                            return fail("a box runs past the end");
                        have_default = true;
                        q += 4;
                    }
                    q += flags & 0x20 ? 4 : 0;
                    if (q != c.end)
                        return fail("a track fragment's header does not match its flags");
                    for (const track &k : tracks)
                        if (k.id == id)
                            t = &k;
                    if (t == nullptr)
                        return fail("a fragment names a track the movie does not have");
                    if (!have_default && t->default_size != 0) {
                        default_size = t->default_size;
                        have_default = true;
                    }
                    data_end = base;
                    seen_header = true;
                } else if (c.is("trun")) {
                    if (!seen_header)
                        return fail("a track run comes before its fragment's header");
                    uint32_t count = 0;
                    if (!be32(c.body, &flags) || !be32(c.body + 4, &count))
                        return fail("a box runs past the end");
                    flags &= 0xFFFFFF;
                    uint64_t q = c.body + 8;
                    uint64_t from = first_run ? base : data_end;
                    if (flags & 1) {
                        uint32_t offset;
                        if (!be32(q, &offset))
                            return fail("a box runs past the end");
                        from = base + (uint64_t)(int64_t)(int32_t)offset;
                        q += 4;
                    }
                    q += flags & 4 ? 4 : 0;
                    const uint64_t per = (flags & 0x100 ? 4 : 0) + (flags & 0x200 ? 4 : 0) + (flags & 0x400 ? 4 : 0) +
                                         (flags & 0x800 ? 4 : 0);
                    if (q > c.end || c.end - q != per * count)
                        return fail("a track run's size does not match its count");
                    first_run = false;
                    if (!(flags & 0x200) && !have_default) {
                        data_end = UINT64_MAX; // sizes it does not give: its bytes stay unplaced
                    } else {
                        const uint64_t size_at = flags & 0x100 ? 4 : 0;
                        uint64_t sample_at = from;
                        for (uint32_t i = 0; i < count; i++) {
                            if (halted())
                                return false;
                            uint32_t size = default_size;
                            if ((flags & 0x200) && !be32(q + per * i + size_at, &size))
                                return fail("a box runs past the end");
                            if (sample_at > r.size || size > r.size - sample_at)
                                return fail("a sample lies past the end of the file");
                            if (t->nal != 0) {
                                if (!nal_units(*t, sample_at, sample_at + size))
                                    return false;
                            } else {
                                leave(sample_at, sample_at + size, "a sample's data");
                            }
                            sample_at += size;
                        }
                        if (sample_at > from)
                            runs.push_back({from, sample_at});
                        data_end = sample_at;
                    }
                } else if (c.is("tfdt")) {
                    const int version = r.byte(c.body);
                    if (c.end - c.body != (version == 1 ? 12u : 8u))
                        return fail("a track fragment's decode time is not its version's size");
                } else {
                    leave(c.body, c.end, "a fragment's sample groups or auxiliary information");
                }
                p = c.end;
            }
            if (data_end != UINT64_MAX)
                previous_end = data_end;
        } else {
            leave(b.body, b.end, "a box this check does not read");
        }
        at = b.end;
    }
    return true;
}

bool walker::whole(const char **why) {
    uint64_t at = 0;
    bool first = true;
    while (at < r.size) {
        if (halted())
            break;
        box b;
        if (!header(at, r.size, &b))
            break;
        if (first) {
            static const char *const starts[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"};
            bool known = false;
            for (const char *s : starts)
                known = known || b.is(s);
            if (!known) {
                fail("it does not begin with a file type box");
                break;
            }
            first = false;
        }
        if (b.is("ftyp") || b.is("styp")) {
            const uint64_t body = b.end - b.body;
            if (body < 8 || body % 4 != 0) {
                fail("its file type box is not a brand list");
                break;
            }
        } else if (b.is("moov")) {
            if (movie) {
                fail("it holds two movie boxes");
                break;
            }
            movie = true;
            if (!children(b.body, b.end, 0, nullptr))
                break;
        } else if (b.is("mdat")) {
            mdats.push_back({b.body, b.end});
        } else if (b.is("moof")) {
            if (!movie) {
                fail("a movie fragment comes before its movie box");
                break;
            }
            if (!fragment(b))
                break;
        } else {
            leave(b.body, b.end, "a box this check does not read"); // padding, indexes, metadata
        }
        at = b.end;
    }
    if (why_ == nullptr && !movie)
        fail("it holds no movie box");
    if (why_ != nullptr) {
        *why = why_;
        return false;
    }
    // Every sample inside one media data box, none overlapping another; the bytes of the
    // media data that no sample places are left unverified.
    std::sort(runs.begin(), runs.end(), [](const run &a, const run &b) { return a.from < b.from; });
    std::sort(mdats.begin(), mdats.end());
    size_t m = 0;
    uint64_t placed_to = 0;
    for (const run &s : runs) {
        while (m < mdats.size() && mdats[m].second <= s.from) {
            leave(std::max(placed_to, mdats[m].first), mdats[m].second, "media data no sample table places");
            m++;
        }
        if (m == mdats.size() || s.from < mdats[m].first || s.to > mdats[m].second) {
            *why = "a sample lies outside the media data";
            return false;
        }
        if (s.from < placed_to) {
            *why = "two samples overlap";
            return false;
        }
        leave(std::max(placed_to, mdats[m].first), s.from, "media data no sample table places");
        placed_to = s.to;
    }
    for (; m < mdats.size(); m++)
        leave(std::max(placed_to, mdats[m].first), mdats[m].second, "media data no sample table places");
    std::sort(unchecked.begin(), unchecked.end());
    for (const named_span &s : unchecked)
        r.leave_unverified(s.from, s.to, s.what);
    return true;
}

} // namespace mp4_walk

bool mp4_whole(copy_reader &r, const char **why) {
    mp4_walk::walker w(r);
    return w.whole(why);
}

} // namespace carve_check
