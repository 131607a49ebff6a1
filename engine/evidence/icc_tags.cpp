// icc_tags.cpp - the walk of an ICC profile's header, tag table and tags' data by tag type.
#include "evidence/icc_tags.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <set>
#include <utility>

namespace carve_check {

namespace {

// The data of one tag: size bytes at offset at of the profile, all of them inside it.
// Every read is at a place the caller has checked against size.
struct tag_data {
    const unsigned char *d;
    uint64_t at, size;
    unsigned u8(const uint64_t k) const { return d[k]; }
    unsigned u16(const uint64_t k) const { return (unsigned)d[k] << 8 | d[k + 1]; }
    uint64_t u32(const uint64_t k) const {
        return (uint64_t)d[k] << 24 | (uint64_t)d[k + 1] << 16 | (uint64_t)d[k + 2] << 8 | d[k + 3];
    }
    bool is(const char *type) const { return memcmp(d, type, 4) == 0; }
};

// The pieces of a tag's data read to the byte, relative to the tag's start. What none of them
// covers is taken as it stands.
typedef std::vector<std::pair<uint64_t, uint64_t>> pieces;

// a * b into out, false when it overflows or exceeds limit (a layout past the tag's size is
// no layout of it).
bool times(const uint64_t a, const uint64_t b, const uint64_t limit, uint64_t &out) {
    if (a != 0 && b > limit / a)
        return false;
    out = a * b;
    return true;
}

// Whether a layout of length bytes fills the tag: its size exactly, or up to three zero bytes
// more that end the tag on a 4-byte boundary of the profile. The layout and its padding are
// added to v.
bool fills(const tag_data &t, const uint64_t length, pieces &v) {
    if (length > t.size || t.size - length > 3)
        return false;
    if (t.size != length) {
        if ((t.at + t.size) % 4 != 0)
            return false;
        for (uint64_t k = length; k < t.size; k++)
            if (t.d[k] != 0)
                return false;
    }
    v.push_back({0, t.size});
    return true;
}

// The parameters of each parametric curve's function type.
const unsigned PARA_PARAMETERS[5] = {1, 3, 4, 5, 7};

// Whether the c 2-byte values at v run one way: none lower than the one before, or none
// higher, and the last not the first (a flat curve maps every value to one). A tone curve
// does; zeros, text or another file's bytes in its place do not.
bool monotonic(const unsigned char *v, const uint64_t c) {
    bool up = true, down = true;
    const unsigned first = (unsigned)v[0] << 8 | v[1];
    unsigned last = first;
    for (uint64_t i = 1; i < c && (up || down); i++) {
        const unsigned x = (unsigned)v[2 * i] << 8 | v[2 * i + 1];
        up = up && x >= last;
        down = down && x <= last;
        last = x;
    }
    return (up || down) && last != first;
}

// The curve (a curv or a para element) at pos of the tag: false when none begins there or
// it runs past the tag. *length its bytes; *read whether its values are a curve's (a table
// curve that runs one way, any parametric one).
bool curve_at(const tag_data &t, const uint64_t pos, uint64_t &length, bool &read) {
    if (pos > t.size || t.size - pos < 12 || t.u32(pos + 4) != 0)
        return false;
    if (memcmp(t.d + pos, "curv", 4) == 0) {
        const uint64_t c = t.u32(pos + 8);
        if (c > (t.size - pos - 12) / 2)
            return false;
        length = 12 + 2 * c;
        read = c <= 1 || monotonic(t.d + pos + 12, c);
        return true;
    }
    if (memcmp(t.d + pos, "para", 4) == 0) {
        const unsigned f = t.u16(pos + 8);
        if (f > 4 || t.u16(pos + 10) != 0)
            return false;
        length = 12 + 4 * (uint64_t)PARA_PARAMETERS[f];
        read = true;
        return length <= t.size - pos;
    }
    return false;
}

bool curv_tag(const tag_data &t, pieces &v) {
    uint64_t length = 0;
    bool read = false;
    if (!t.is("curv") || !curve_at(t, 0, length, read) || !fills(t, length, v))
        return false;
    // A curve that wanders: its head read, its values taken as they stand.
    if (!read)
        v.back() = {0, 12};
    return true;
}

bool para_tag(const tag_data &t, pieces &v) {
    uint64_t length = 0;
    bool read = false;
    return curve_at(t, 0, length, read) && fills(t, length, v);
}

// A tag of items of width bytes after its head (XYZ numbers, fixed-point and plain numbers),
// at least least of them.
bool array_tag(const tag_data &t, const uint64_t width, const uint64_t least, pieces &v) {
    const uint64_t k = (t.size - 8) / width;
    return k >= least && fills(t, 8 + k * width, v);
}

bool dtim_tag(const tag_data &t, pieces &v) {
    if (t.size < 20)
        return false;
    const unsigned month = t.u16(10), day = t.u16(12), hour = t.u16(14), minute = t.u16(16), second = t.u16(18);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 60 &&
           fills(t, 20, v);
}

// The illuminant types a measurement or viewing condition names (unknown, D50 to F8).
const uint64_t ILLUMINANT_LAST = 8;

bool meas_tag(const tag_data &t, pieces &v) {
    if (t.size < 36)
        return false;
    // Observer, geometry (either unknown or one of two), flare (0 to 1 in u16Fixed16).
    return t.u32(8) <= 2 && t.u32(24) <= 2 && t.u32(28) <= 0x10000 && t.u32(32) <= ILLUMINANT_LAST && fills(t, 36, v);
}

bool view_tag(const tag_data &t, pieces &v) { return t.size >= 36 && t.u32(32) <= ILLUMINANT_LAST && fills(t, 36, v); }

bool chrm_tag(const tag_data &t, pieces &v) {
    if (t.size < 12)
        return false;
    const uint64_t channels = t.u16(8);
    if (channels == 0 || t.u16(10) > 4 || 12 + 8 * channels > t.size)
        return false;
    // Each channel's x and y, u16Fixed16 from 0 to 1.
    for (uint64_t k = 0; k < 2 * channels; k++)
        if (t.u32(12 + 4 * k) > 0x10000)
            return false;
    return fills(t, 12 + 8 * channels, v);
}

// Whether n bytes at s are ASCII text ended by a NUL, only NULs after it.
bool nul_ended_text(const unsigned char *s, const uint64_t n) {
    uint64_t i = 0;
    for (; i < n && s[i] != 0; i++)
        if ((s[i] < 0x20 || s[i] > 0x7E) && s[i] != '\t' && s[i] != '\r' && s[i] != '\n')
            return false;
    if (i == n)
        return false;
    for (; i < n; i++)
        if (s[i] != 0)
            return false;
    return true;
}

bool text_tag(const tag_data &t, pieces &v) {
    if (!nul_ended_text(t.d + 8, t.size - 8))
        return false;
    v.push_back({0, 8});
    return true;
}

// The ASCII, Unicode and ScriptCode descriptions: their codes and counts read, their texts
// taken as they stand.
bool desc_tag(const tag_data &t, pieces &v) {
    if (t.size < 12)
        return false;
    const uint64_t ascii = t.u32(8);
    if (ascii > t.size - 12 || t.size - 12 - ascii < 8)
        return false;
    if (ascii > 0 && t.d[12 + ascii - 1] != 0)
        return false;
    const uint64_t unicode = 12 + ascii;
    const uint64_t units = t.u32(unicode + 4);
    if (units > (t.size - unicode - 8) / 2)
        return false;
    const uint64_t script = unicode + 8 + 2 * units;
    if (t.size - script < 70 || t.u8(script + 2) > 67)
        return false;
    if (!fills(t, script + 70, v))
        return false;
    const uint64_t padding = v.back().second;
    v.back() = {0, 12};
    v.push_back({unicode, unicode + 8});
    v.push_back({script, script + 3});
    v.push_back({script + 70, padding});
    return true;
}

// The records of a multi-localized Unicode tag, each string inside the tag after them.
bool mluc_tag(const tag_data &t, pieces &v) {
    if (t.size < 16 || t.u32(12) != 12)
        return false;
    const uint64_t records = t.u32(8);
    if (records > (t.size - 16) / 12)
        return false;
    const uint64_t end = 16 + 12 * records;
    for (uint64_t k = 0; k < records; k++) {
        const uint64_t length = t.u32(16 + 12 * k + 4), at = t.u32(16 + 12 * k + 8);
        if (length % 2 != 0 || at > t.size || length > t.size - at || (length > 0 && at < end))
            return false;
    }
    v.push_back({0, end});
    return true;
}

// The channel counts of a colour table: 1 to 15 in and out.
bool channels(const unsigned in, const unsigned out) { return in >= 1 && in <= 15 && out >= 1 && out <= 15; }

// grid^in * out entries, false past limit.
bool grid_entries(const uint64_t grid, const unsigned in, const unsigned out, const uint64_t limit, uint64_t &entries) {
    entries = out;
    for (unsigned k = 0; k < in; k++)
        if (!times(entries, grid, limit, entries))
            return false;
    return true;
}

// lut8Type: its head and matrix read, its tables (any bytes are table values) as they stand.
bool mft1_tag(const tag_data &t, pieces &v) {
    if (t.size < 48)
        return false;
    const unsigned in = t.u8(8), out = t.u8(9), grid = t.u8(10);
    uint64_t entries = 0;
    if (!channels(in, out) || grid < 2 || t.u8(11) != 0 || !grid_entries(grid, in, out, t.size, entries))
        return false;
    const uint64_t length = 48 + 256 * (uint64_t)(in + out) + entries;
    if (!fills(t, length, v))
        return false;
    const uint64_t padding = v.back().second;
    v.back() = {0, 48};
    v.push_back({length, padding});
    return true;
}

// lut16Type: as lut8Type, its tables' entry counts in its head.
bool mft2_tag(const tag_data &t, pieces &v) {
    if (t.size < 52)
        return false;
    const unsigned in = t.u8(8), out = t.u8(9), grid = t.u8(10);
    const uint64_t input = t.u16(48), output = t.u16(50);
    uint64_t entries = 0;
    if (!channels(in, out) || grid < 2 || t.u8(11) != 0 || input < 2 || input > 4096 || output < 2 || output > 4096 ||
        !grid_entries(grid, in, out, t.size, entries))
        return false;
    const uint64_t values = input * in + entries + output * out;
    if (values > t.size)
        return false;
    const uint64_t length = 52 + 2 * values;
    if (!fills(t, length, v))
        return false;
    const uint64_t padding = v.back().second;
    v.back() = {0, 52};
    v.push_back({length, padding});
    return true;
}

// count curves in a row from pos of a lutAtoB or lutBtoA tag, each on a 4-byte boundary of
// the tag. The curves whose values run as a curve's are read, and the zeros after each to
// the next boundary; the others' values, and bytes after a curve that are not zeros, as
// they stand.
bool curve_set(const tag_data &t, uint64_t pos, const unsigned count, pieces &v) {
    for (unsigned k = 0; k < count; k++) {
        uint64_t length = 0;
        bool read = false;
        if (!curve_at(t, pos, length, read))
            return false;
        const uint64_t end = pos + length, next = std::min(t.size, (end + 3) / 4 * 4);
        v.push_back({pos, read ? end : pos + 12});
        if (std::all_of(t.d + end, t.d + next, [](const unsigned char c) { return c == 0; }))
            v.push_back({end, next});
        pos = next;
    }
    return true;
}

// The colour table of a lutAtoB or lutBtoA tag at pos: its grid points (in of them, the rest
// zero) and the width of its entries read, the entries as they stand.
bool clut_at(const tag_data &t, const uint64_t pos, const unsigned in, const unsigned out, pieces &v) {
    if (pos > t.size || t.size - pos < 20)
        return false;
    uint64_t entries = out;
    for (unsigned k = 0; k < 16; k++) {
        const unsigned grid = t.u8(pos + k);
        if ((k < in) != (grid != 0))
            return false;
        if (k < in && !times(entries, grid, t.size, entries))
            return false;
    }
    const unsigned width = t.u8(pos + 16);
    if ((width != 1 && width != 2) || t.u8(pos + 17) != 0 || t.u16(pos + 18) != 0)
        return false;
    if (entries * width > t.size - pos - 20)
        return false;
    v.push_back({pos, pos + 20});
    return true;
}

// lutAtoBType (a_to_b) and lutBtoAType: the offsets of its curves, matrix and colour table,
// each inside the tag past its head. Its head, its curves and its table's head read; the
// matrix and the table's entries as they stand.
bool lut_ab_tag(const tag_data &t, const bool a_to_b, pieces &v) {
    if (t.size < 32)
        return false;
    const unsigned in = t.u8(8), out = t.u8(9);
    if (!channels(in, out) || t.u16(10) != 0)
        return false;
    const uint64_t b = t.u32(12), matrix = t.u32(16), m = t.u32(20), clut = t.u32(24), a = t.u32(28);
    for (const uint64_t at : {b, matrix, m, clut, a})
        if (at != 0 && (at < 32 || at >= t.size))
            return false;
    // The channels at the B and M curves and the matrix: the output's from A to B, the
    // input's from B to A.
    const unsigned middle = a_to_b ? out : in;
    if (b == 0 || (matrix != 0 && middle != 3))
        return false;
    if (matrix != 0 && t.size - matrix < 48)
        return false;
    v.push_back({0, 32});
    return curve_set(t, b, middle, v) && (m == 0 || curve_set(t, m, middle, v)) &&
           (a == 0 || curve_set(t, a, a_to_b ? in : out, v)) && (clut == 0 || clut_at(t, clut, in, out, v));
}

// Reads the tag's data by its type: false when it is to be taken as it stands (its layout
// does not hold), else v holds the pieces read.
bool read_tag(const tag_data &t, pieces &v) {
    if (t.size < 8 || t.u32(4) != 0)
        return false;
    if (t.is("XYZ "))
        return array_tag(t, 12, 1, v);
    if (t.is("curv"))
        return curv_tag(t, v);
    if (t.is("para"))
        return para_tag(t, v);
    if (t.is("sf32") || t.is("uf32") || t.is("ui32"))
        return array_tag(t, 4, 0, v);
    if (t.is("ui16"))
        return array_tag(t, 2, 0, v);
    if (t.is("ui08"))
        return array_tag(t, 1, 0, v);
    if (t.is("dtim"))
        return dtim_tag(t, v);
    if (t.is("sig "))
        return fills(t, 12, v);
    if (t.is("meas"))
        return meas_tag(t, v);
    if (t.is("view"))
        return view_tag(t, v);
    if (t.is("chrm"))
        return chrm_tag(t, v);
    if (t.is("text"))
        return text_tag(t, v);
    if (t.is("desc"))
        return desc_tag(t, v);
    if (t.is("mluc"))
        return mluc_tag(t, v);
    if (t.is("mft1"))
        return mft1_tag(t, v);
    if (t.is("mft2"))
        return mft2_tag(t, v);
    if (t.is("mAB "))
        return lut_ab_tag(t, true, v);
    if (t.is("mBA "))
        return lut_ab_tag(t, false, v);
    // A type not known here: its head alone.
    v.push_back({0, 8});
    return true;
}

// Whether the 4 bytes at s can be a type signature: letters, digits and spaces.
bool type_signature(const unsigned char *s) {
    for (int k = 0; k < 4; k++) {
        const unsigned char c = s[k];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' '))
            return false;
    }
    return true;
}

// The tag at [from, from + size) as spans: the pieces read verified, the bytes between them
// as they stand.
void add_tag(const uint64_t from, const uint64_t size, pieces &v, std::vector<icc_span> &spans) {
    std::sort(v.begin(), v.end());
    uint64_t at = 0;
    for (const auto &p : v) {
        if (p.second <= std::max(at, p.first))
            continue;
        if (p.first > at)
            spans.push_back({from + at, from + p.first, false});
        spans.push_back({from + std::max(at, p.first), from + p.second, true});
        at = p.second;
    }
    if (at < size)
        spans.push_back({from + at, from + size, false});
}

} // namespace

bool icc_profile_walk(const unsigned char *icc, const size_t n, std::vector<icc_span> &spans, std::string &why) {
    spans.clear();
    auto u32 = [&](const uint64_t at) -> uint64_t {
        return (uint64_t)icc[at] << 24 | (uint64_t)icc[at + 1] << 16 | (uint64_t)icc[at + 2] << 8 | icc[at + 3];
    };
    if (n < 132 || u32(0) != n || memcmp(icc + 36, "acsp", 4) != 0) {
        why = "its ICC profile has no header of its size";
        return false;
    }
    const uint64_t tags = u32(128);
    const uint64_t table = 132 + 12 * tags;
    if (table > n) {
        why = "its ICC profile's tag table runs past the profile";
        return false;
    }
    for (uint64_t k = 0; k < tags; k++) {
        const uint64_t at = u32(132 + 12 * k + 4), size = u32(132 + 12 * k + 8);
        if (at > n || size > n - at) {
            why = "a tag of its ICC profile lies past the profile";
            return false;
        }
    }
    spans.push_back({0, 128, true});
    spans.push_back({128, table, true});
    // The bytes the tags' types are read over, in all: tags that share their data are read
    // once, and tags that overlap one another (a profile made to cost the walk) are taken as
    // they stand once this runs out.
    uint64_t budget = 4 * (uint64_t)n + 65536;
    std::set<std::pair<uint64_t, uint64_t>> read;
    for (uint64_t k = 0; k < tags; k++) {
        const uint64_t at = u32(132 + 12 * k + 4), size = u32(132 + 12 * k + 8);
        if (size == 0 || !read.insert({at, size}).second)
            continue;
        if (size >= 4 && !type_signature(icc + at)) {
            why = "a tag of its ICC profile has no type";
            spans.clear();
            return false;
        }
        pieces v;
        const tag_data t{icc + at, at, size};
        if (size <= budget) {
            budget -= size;
            if (!read_tag(t, v))
                v.clear();
        }
        add_tag(at, size, v, spans);
    }
    return true;
}

} // namespace carve_check
