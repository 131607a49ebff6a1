// The walk of an ICC profile by its tags' types, on the profiles installed here (under
// /usr/share/color/icc, and those embedded in the JPEGs under /usr/share): every one walks,
// its curves, XYZ numbers, dates and conditions read to the byte and its texts and colour
// tables' values taken as they stand; zeros, random bytes or text over a tone curve's values
// leave them unverified; a tag whose data has no type refuses the profile, one whose layout
// does not hold is taken as it stands; cut profiles and garbled counts and offsets are walked
// without a read past the profile (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "evidence/icc_tags.h"

namespace icc_tags_test {

typedef std::vector<unsigned char> Bytes;

const char *const NO_HEADER = "its ICC profile has no header of its size";
const char *const TABLE_PAST = "its ICC profile's tag table runs past the profile";
const char *const TAG_PAST = "a tag of its ICC profile lies past the profile";
const char *const NO_TYPE = "a tag of its ICC profile has no type";

Bytes read_file(const std::string &path, const size_t most = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    Bytes b(std::min<size_t>(most, 1 << 20));
    size_t got = 0;
    while (in && got < most) {
        if (got == b.size())
            b.resize(std::min(most, 2 * b.size()));
        in.read((char *)b.data() + got, (std::streamsize)(b.size() - got));
        got += (size_t)in.gcount();
    }
    b.resize(got);
    return b;
}

uint64_t u32(const Bytes &b, const uint64_t at) {
    return (uint64_t)b[at] << 24 | (uint64_t)b[at + 1] << 16 | (uint64_t)b[at + 2] << 8 | b[at + 3];
}
void put32(Bytes &b, const uint64_t at, const uint64_t v) {
    for (int k = 0; k < 4; k++)
        b[at + k] = (unsigned char)(v >> (24 - 8 * k));
}
Bytes be32(const uint64_t v) {
    Bytes b(4);
    put32(b, 0, v);
    return b;
}
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes ascii(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct profile {
    std::string name; // the file's path, or that of the first JPEG that holds it
    Bytes bytes;
};

std::vector<std::string> files_under(const std::string &root, const std::set<std::string> &extensions) {
    std::vector<std::string> out;
    std::error_code e;
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator i(root, fs::directory_options::skip_permission_denied, e), end;
         !e && i != end; i.increment(e)) {
        std::string ext = i->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (i->is_regular_file(e) && extensions.count(ext))
            out.push_back(i->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The profiles installed as files.
const std::vector<profile> &installed() {
    static const std::vector<profile> all = [] {
        std::vector<profile> out;
        for (const std::string &path : files_under("/usr/share/color/icc", {".icc", ".icm"}))
            out.push_back({path, read_file(path)});
        return out;
    }();
    return all;
}

// The profile held in the APP2 chunks of a JPEG (empty when none).
Bytes icc_of_jpeg(const std::string &path) {
    const Bytes b = read_file(path, 1 << 20);
    std::map<int, Bytes> chunks;
    for (size_t p = 2; p + 4 <= b.size() && b[p] == 0xFF && b[p + 1] != 0xDA && b[p + 1] != 0xD9;) {
        const size_t length = (size_t)b[p + 2] << 8 | b[p + 3];
        if (b[p + 1] == 0xE2 && length >= 16 && p + 2 + length <= b.size() && memcmp(&b[p + 4], "ICC_PROFILE", 12) == 0)
            chunks[b[p + 16]] = Bytes(b.begin() + (long)p + 18, b.begin() + (long)(p + 2 + length));
        p += 2 + length;
    }
    Bytes icc;
    for (const auto &c : chunks)
        icc = icc + c.second;
    return icc;
}

// The distinct profiles held in the JPEGs under /usr/share.
const std::vector<profile> &embedded() {
    static const std::vector<profile> all = [] {
        std::vector<profile> out;
        std::set<Bytes> seen;
        for (const std::string &path : files_under("/usr/share", {".jpg", ".jpeg"})) {
            const Bytes icc = icc_of_jpeg(path);
            if (!icc.empty() && seen.insert(icc).second)
                out.push_back({path, icc});
        }
        return out;
    }();
    return all;
}

// The profile of an installed file's name or of a JPEG's path; empty when none.
Bytes named(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return icc_of_jpeg(name);
    for (const profile &p : installed())
        if (std::filesystem::path(p.name).filename() == name)
            return p.bytes;
    return Bytes();
}

struct walked {
    bool ok;
    std::string why;
    std::vector<carve_check::icc_span> spans;
};

// The walk over a copy of exactly the profile's bytes on the heap, so that the sanitizer
// sees a read past them.
walked walk(const Bytes &b) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[std::max<size_t>(b.size(), 1)]);
    if (!b.empty())
        memcpy(copy.get(), b.data(), b.size());
    walked w;
    w.ok = carve_check::icc_profile_walk(copy.get(), b.size(), w.spans, w.why);
    return w;
}

enum state : char { NONE, VERIFIED, UNVERIFIED };

// What the spans make of each byte: unverified when any span that covers it is.
std::vector<state> states(const walked &w, const size_t n) {
    std::vector<state> s(n, NONE);
    for (const auto &sp : w.spans)
        for (uint64_t k = sp.from; k < sp.to && k < n; k++)
            if (s[k] != UNVERIFIED)
                s[k] = sp.verified ? VERIFIED : UNVERIFIED;
    return s;
}

bool all(const std::vector<state> &s, const uint64_t from, const uint64_t to, const state want) {
    if (from > to || to > s.size()) {
        ADD_FAILURE() << "no range " << from << ".." << to << " in " << s.size() << " bytes";
        return false;
    }
    return std::all_of(s.begin() + (long)from, s.begin() + (long)to, [&](const state x) { return x == want; });
}

struct tag {
    uint64_t entry, at, size; // the entry's offset in the table, the data's offset and size
};

tag find_tag(const Bytes &b, const char *signature) {
    for (uint64_t k = 0; k < u32(b, 128); k++)
        if (memcmp(&b[132 + 12 * k], signature, 4) == 0)
            return {132 + 12 * k, u32(b, 136 + 12 * k), u32(b, 140 + 12 * k)};
    ADD_FAILURE() << "no tag " << signature;
    return {0, 0, 0};
}

// The profile with data as its tag signature's: appended at its end on a 4-byte boundary,
// the tag's entry pointed at it, the header's size made the new one's.
Bytes with_tag(Bytes b, const char *signature, const Bytes &data) {
    const tag t = find_tag(b, signature);
    b.resize((b.size() + 3) / 4 * 4, 0);
    put32(b, t.entry + 4, b.size());
    put32(b, t.entry + 8, data.size());
    b = b + data;
    put32(b, 0, b.size());
    return b;
}

// Every profile installed or embedded here walks, its header and tag table read and every
// tag's bytes accounted for.
TEST(IccProfileWalk, EveryProfileHereWalks) {
    std::vector<profile> profiles = installed();
    profiles.insert(profiles.end(), embedded().begin(), embedded().end());
    if (profiles.empty())
        GTEST_SKIP() << "no ICC profile installed or embedded under /usr/share";
    for (const profile &p : profiles) {
        SCOPED_TRACE(p.name);
        const walked w = walk(p.bytes);
        ASSERT_TRUE(w.ok) << "refused: " << w.why;
        const size_t n = p.bytes.size();
        for (const auto &sp : w.spans)
            ASSERT_TRUE(sp.from < sp.to && sp.to <= n) << sp.from << ".." << sp.to;
        const std::vector<state> s = states(w, n);
        EXPECT_TRUE(all(s, 0, 132 + 12 * u32(p.bytes, 128), VERIFIED));
        // Every tag's bytes accounted for.
        for (uint64_t k = 0; k < u32(p.bytes, 128); k++) {
            const uint64_t at = u32(p.bytes, 136 + 12 * k), size = u32(p.bytes, 140 + 12 * k);
            EXPECT_EQ(std::count(s.begin() + (long)at, s.begin() + (long)(at + size), NONE), 0)
                << "tag " << std::string(&p.bytes[132 + 12 * k], &p.bytes[136 + 12 * k]);
        }
    }
}

// How the tags of a few real profiles come out, by their types. to 0: the tag's end.
TEST(IccProfileWalk, TagsReadByType) {
    struct row {
        const char *profile, *tag;
        uint64_t from, to;
        state want;
    };
    const row rows[] = {
        {"srgb.icc", "rTRC", 0, 0, VERIFIED},          // curv of 1024 values, shared by three tags
        {"srgb.icc", "rXYZ", 0, 0, VERIFIED},          // XYZ
        {"srgb.icc", "cprt", 0, 8, VERIFIED},          // text: its head,
        {"srgb.icc", "cprt", 8, 0, UNVERIFIED},        // its text
        {"srgb.icc", "desc", 0, 12, VERIFIED},         // desc: its ASCII count,
        {"srgb.icc", "desc", 12, 46, UNVERIFIED},      // its ASCII
        {"srgb.icc", "desc", 46, 54, VERIFIED},        // the Unicode code and count
        {"esrgb.icc", "gTRC", 0, 0, VERIFIED},         // curv of 2048 values
        {"scrgb.icc", "rTRC", 0, 0, VERIFIED},         // curv of no value (identity)
        {"ps_gray.icc", "kTRC", 0, 0, VERIFIED},       // curv of one value and 2 zero bytes after
        {"lab.icc", "A2B0", 0, 48, VERIFIED},          // mft1: its head,
        {"lab.icc", "A2B0", 48, 0, UNVERIFIED},        // its tables
        {"default_cmyk.icc", "A2B0", 0, 52, VERIFIED}, // mft2
        {"default_cmyk.icc", "A2B0", 52, 0, UNVERIFIED},
        {"default_cmyk.icc", "B2A0", 0, 48, VERIFIED}, // mft1 of 33 grid points
        {"default_cmyk.icc", "B2A0", 48, 0, UNVERIFIED},
        // Its writer leaves 10 bytes after the tables' end: taken as it stands.
        {"ps_cmyk.icc", "A2B0", 0, 0, UNVERIFIED},
        {"ps_rgb.icc", "desc", 0, 28, VERIFIED},   // mluc: its head and record,
        {"ps_rgb.icc", "desc", 28, 0, UNVERIFIED}, // its string
        // The sRGB profile in the wallpapers: meas, view, sig and desc tags.
        {"/usr/share/wallpapers/Path/contents/screenshot.jpg", "meas", 0, 0, VERIFIED},
        {"/usr/share/wallpapers/Path/contents/screenshot.jpg", "view", 0, 0, VERIFIED},
        {"/usr/share/wallpapers/Path/contents/screenshot.jpg", "tech", 0, 0, VERIFIED},
        {"/usr/share/wallpapers/Path/contents/screenshot.jpg", "vued", 0, 12, VERIFIED},
        {"/usr/share/wallpapers/Path/contents/screenshot.jpg", "rTRC", 0, 0, VERIFIED},
        // A version 4 profile: para, chrm and sf32 tags.
        {"/usr/share/backgrounds/string.jpg", "rTRC", 0, 0, VERIFIED},
        {"/usr/share/backgrounds/string.jpg", "chrm", 0, 0, VERIFIED},
        {"/usr/share/backgrounds/string.jpg", "chad", 0, 0, VERIFIED},
        {"/usr/share/backgrounds/string.jpg", "desc", 0, 28, VERIFIED}, // mluc
        {"/usr/share/backgrounds/string.jpg", "desc", 28, 0, UNVERIFIED},
        // desc with 9 bytes after its end: as it stands.
        {"/usr/share/wallpapers/ColorfulCups/contents/screenshot.jpg", "desc", 0, 0, UNVERIFIED},
    };
    int checked = 0;
    for (const row &r : rows) {
        const Bytes found = named(r.profile);
        if (found.empty())
            continue;
        const Bytes *b = &found;
        SCOPED_TRACE(std::string(r.profile) + " " + r.tag + " from " + std::to_string(r.from));
        const walked w = walk(*b);
        ASSERT_TRUE(w.ok) << w.why;
        const tag t = find_tag(*b, r.tag);
        EXPECT_TRUE(all(states(w, b->size()), t.at + r.from, t.at + (r.to ? r.to : t.size), r.want));
        checked++;
    }
    if (checked == 0)
        GTEST_SKIP() << "none of the profiles installed";
}

// The largest curve (of more than one value) of the installed profiles, read as verified.
bool largest_curve(Bytes &profile, tag &curve) {
    curve = {0, 0, 0};
    for (const struct profile &p : installed()) {
        const walked w = walk(p.bytes);
        if (!w.ok)
            continue;
        const std::vector<state> s = states(w, p.bytes.size());
        for (uint64_t k = 0; k < u32(p.bytes, 128); k++) {
            const tag t = {132 + 12 * k, u32(p.bytes, 136 + 12 * k), u32(p.bytes, 140 + 12 * k)};
            if (t.size > curve.size && t.size >= 12 && memcmp(&p.bytes[t.at], "curv", 4) == 0 &&
                u32(p.bytes, t.at + 8) > 1 && all(s, t.at, t.at + t.size, VERIFIED))
                profile = p.bytes, curve = t;
        }
    }
    return curve.size > 0;
}

// Zeros, random bytes and text over the middle of a tone curve's values, as it stands and
// with its values in reverse (a falling curve): those bytes are no longer verified, and
// nothing else changes. Nor are zeros over all of its values.
TEST(IccProfileWalk, ForeignBytesInToneCurveLeaveItUnverified) {
    Bytes original;
    tag curve;
    if (!largest_curve(original, curve))
        GTEST_SKIP() << "no installed profile with a tone curve";
    const uint64_t values = curve.at + 12, count = u32(original, curve.at + 8);
    ASSERT_GE(count * 2, 1024u) << "the curve is too short to hold 512 bytes inside its values";
    Bytes falling = original;
    for (uint64_t i = 0; i < count; i++)
        for (int k = 0; k < 2; k++)
            falling[values + 2 * i + k] = original[values + 2 * (count - 1 - i) + k];

    Bytes random(512);
    std::mt19937 g(7);
    for (unsigned char &c : random)
        c = (unsigned char)g();
    Bytes text = read_file("/usr/share/common-licenses/GPL-3", 4096);
    if (text.size() < 4096)
        text =
            ascii(std::string(512 / 16 + 1, ' ') +
                  "Permission is hereby granted, free of charge, to any person obtaining a "
                  "copy of this software and associated documentation files (the Software), to deal in the Software "
                  "without restriction, including without limitation the rights to use, copy, modify, merge, publish, "
                  "distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the "
                  "Software is furnished to do so, subject to the following conditions: The above copyright notice "
                  "and this permission notice shall be included in all copies.");
    text.erase(text.begin(), text.begin() + (long)(text.size() - 512) / 2);
    text.resize(512);
    const std::pair<const char *, Bytes> fillers[] = {{"zeros", Bytes(512, 0)}, {"random", random}, {"text", text}};

    const uint64_t from = values + (count - 256) / 2 * 2;
    for (const Bytes *clean : {&original, &falling}) {
        const walked before = walk(*clean);
        ASSERT_TRUE(before.ok) << before.why;
        const std::vector<state> was = states(before, clean->size());
        ASSERT_TRUE(all(was, curve.at, curve.at + curve.size, VERIFIED)) << (clean == &falling ? "falling" : "rising");
        for (const auto &f : fillers) {
            SCOPED_TRACE(std::string(clean == &falling ? "falling" : "rising") + " curve, " + f.first);
            Bytes b = *clean;
            std::copy(f.second.begin(), f.second.end(), b.begin() + (long)from);
            const walked w = walk(b);
            ASSERT_TRUE(w.ok) << w.why;
            std::vector<state> s = states(w, b.size());
            EXPECT_TRUE(all(s, from, from + 512, UNVERIFIED));
            EXPECT_TRUE(all(s, curve.at, curve.at + 12, VERIFIED)) << "the curve's head";
            for (uint64_t k = curve.at; k < curve.at + curve.size; k++)
                s[k] = was[k];
            EXPECT_TRUE(s == was) << "bytes outside the curve changed";
        }
        // Zeros over all its values: a flat curve.
        Bytes b = *clean;
        std::fill(b.begin() + (long)values, b.begin() + (long)(values + 2 * count), 0);
        const walked w = walk(b);
        ASSERT_TRUE(w.ok) << w.why;
        EXPECT_TRUE(all(states(w, b.size()), values, values + 2 * count, UNVERIFIED)) << "zeros over all its values";
    }
}

// A tag's type signature or reserved bytes overwritten: refused when the signature is no
// letters, digits and spaces, else that tag is no longer read to the byte.
TEST(IccProfileWalk, OverwrittenTypeSignature) {
    const Bytes found = named("srgb.icc");
    const Bytes *srgb = &found;
    if (found.empty())
        GTEST_SKIP() << "no srgb.icc installed";
    struct row {
        const char *tag;
        uint64_t at;
        Bytes with;
        const char *why;   // "" when it walks
        uint64_t verified; // then the bytes of the tag still verified, from its start
    };
    const row rows[] = {
        {"rTRC", 0, Bytes(4, 0), NO_TYPE, 0},
        {"rXYZ", 0, Bytes(4, 0), NO_TYPE, 0},
        {"cprt", 0, {0xFF, 0xD8, 0xFF, 0xE0}, NO_TYPE, 0}, // a JPEG's start
        {"rXYZ", 0, ascii("tex."), NO_TYPE, 0},
        {"rTRC", 0, ascii("Lore"), "", 8}, // a type not known: its head alone
        {"rXYZ", 0, ascii("curv"), "", 0}, // its X as a curve's count: past the tag
        {"wtpt", 0, ascii("text"), "", 0}, // its numbers are no text
        {"cprt", 0, ascii("desc"), "", 0},
        {"rTRC", 4, ascii("ipsu"), "", 0}, // reserved bytes not zero
        {"desc", 4, Bytes{0, 0, 0, 1}, "", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.tag) + " at +" + std::to_string(r.at) + ": " +
                     std::string(r.with.begin(), r.with.end()));
        Bytes b = *srgb;
        const tag t = find_tag(b, r.tag);
        std::copy(r.with.begin(), r.with.end(), b.begin() + (long)(t.at + r.at));
        const walked w = walk(b);
        EXPECT_EQ(w.why, r.why);
        EXPECT_EQ(w.ok, *r.why == 0);
        if (!w.ok)
            continue;
        const std::vector<state> s = states(w, b.size());
        EXPECT_TRUE(all(s, t.at, t.at + r.verified, VERIFIED));
        EXPECT_TRUE(all(s, t.at + r.verified, t.at + t.size, UNVERIFIED));
    }
}

// Cut profiles, counts and offsets that run past the profile or overflow: refused each for
// its reason.
TEST(IccProfileWalk, CutOrGarbledProfileRefused) {
    const Bytes found = named("srgb.icc");
    const Bytes *srgb = &found;
    if (found.empty())
        GTEST_SKIP() << "no srgb.icc installed";
    const uint64_t n = srgb->size(), all_of = UINT64_MAX;
    const tag last = find_tag(*srgb, "bTRC");
    struct row {
        const char *what;
        uint64_t keep;                                   // the bytes kept
        std::vector<std::pair<uint64_t, uint64_t>> puts; // 4-byte values put at offsets
        const char *why;
    };
    const row rows[] = {
        {"cut to 131 bytes", 131, {}, NO_HEADER},
        {"cut to its header", 128, {}, NO_HEADER},
        {"cut by 4 bytes", n - 4, {}, NO_HEADER},
        {"no file signature", all_of, {{36, 0x61637370 ^ 1}}, NO_HEADER},
        {"empty", 0, {}, NO_HEADER},
        {"a tag count of 2^32 - 1", all_of, {{128, 0xFFFFFFFF}}, TABLE_PAST},
        {"a tag table one byte past", all_of, {{128, (n - 132) / 12 + 1}}, TABLE_PAST},
        {"a tag's size past the end", all_of, {{last.entry + 8, n - last.at + 1}}, TAG_PAST},
        {"a tag's size of 2^32 - 1", all_of, {{last.entry + 8, 0xFFFFFFFF}}, TAG_PAST},
        {"a tag's offset and size that wrap", all_of, {{last.entry + 4, 0xFFFFFFF0}, {last.entry + 8, 0x20}}, TAG_PAST},
        {"a tag's offset at the end", all_of, {{last.entry + 4, n}}, TAG_PAST},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        Bytes b = *srgb;
        for (const auto &p : r.puts)
            put32(b, p.first, p.second);
        b.resize(std::min<uint64_t>(r.keep, b.size()));
        const walked w = walk(b);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.why, r.why);
    }
    // A tag of no bytes at the very end, and one of 4 (a type signature, no reserved bytes):
    // the curve the other two tags share still read.
    for (const Bytes &data : {Bytes(), ascii("curv")}) {
        SCOPED_TRACE(data.size());
        const Bytes b = with_tag(*srgb, "bTRC", data);
        const walked w = walk(b);
        ASSERT_TRUE(w.ok) << w.why;
        const std::vector<state> s = states(w, b.size());
        EXPECT_TRUE(all(s, b.size() - data.size(), b.size(), UNVERIFIED));
        EXPECT_TRUE(all(s, last.at, last.at + last.size, VERIFIED));
    }
}

// Tags at the very end of the profile whose counts or offsets run past the tag or overflow:
// taken as they stand, nothing read past them.
TEST(IccProfileWalk, CountsPastTheTagTakenAsTheyStand) {
    const Bytes found = named("srgb.icc");
    const Bytes *srgb = &found;
    if (found.empty())
        GTEST_SKIP() << "no srgb.icc installed";
    const Bytes zero4(4, 0);
    auto head = [&](const char *type) { return ascii(type) + zero4; };
    const Bytes grid16(16, 0);
    const std::pair<const char *, Bytes> rows[] = {
        {"curv of 2^32 - 1 values", head("curv") + be32(0xFFFFFFFF)},
        {"curv whose size wraps 32 bits", head("curv") + be32(0x80000000) + Bytes(8, 0x10)},
        {"curv cut in its values", head("curv") + be32(8) + Bytes(14, 1)},
        {"para of function type 5", head("para") + Bytes{0, 5, 0, 0} + Bytes(28, 0)},
        {"para cut in its parameters", head("para") + Bytes{0, 4, 0, 0} + Bytes(24, 0)},
        {"XYZ of no number", head("XYZ ")},
        {"XYZ of a number and a half", head("XYZ ") + Bytes(18, 0)},
        {"text with no NUL", head("text") + ascii("Copyright")},
        {"desc of an ASCII count of 2^32 - 1", head("desc") + be32(0xFFFFFFFF) + Bytes(80, 0)},
        {"desc of a Unicode count of 2^32 - 1",
         head("desc") + be32(2) + ascii("a") + Bytes(1, 0) + zero4 + be32(0xFFFFFFFF) + Bytes(70, 0)},
        {"desc cut in its ScriptCode", head("desc") + be32(2) + ascii("a") + Bytes(1, 0) + Bytes(8, 0) + Bytes(60, 0)},
        {"mluc of 2^32 - 1 records", head("mluc") + be32(0xFFFFFFFF) + be32(12) + Bytes(24, 0)},
        {"mluc whose string wraps", head("mluc") + be32(1) + be32(12) + ascii("enUS") + be32(0x20) + be32(0xFFFFFFF0)},
        {"mluc whose string runs past",
         head("mluc") + be32(1) + be32(12) + ascii("enUS") + be32(4) + be32(28) + Bytes(2, 0)},
        {"mft1 of 15 channels and 255 grid points", head("mft1") + Bytes{15, 15, 255, 0} + Bytes(36, 0)},
        {"mft2 of 4096 entries and 255 grid points",
         head("mft2") + Bytes{15, 15, 255, 0} + Bytes(36, 0) + Bytes{0x10, 0, 0x10, 0}},
        {"mAB whose offsets are 2^32 - 1", head("mAB ") + Bytes{3, 3, 0, 0} + Bytes(20, 0xFF)},
        {"mAB whose table has 255^15 entries", head("mAB ") + Bytes{15, 1, 0, 0} + be32(32) + Bytes(8, 0) + be32(44) +
                                                   zero4 + head("curv") + zero4 + Bytes(15, 255) +
                                                   Bytes{0, 2, 0, 0, 0}},
        {"mAB whose table's entries run past", head("mAB ") + Bytes{3, 1, 0, 0} + be32(32) + Bytes(8, 0) + be32(44) +
                                                   zero4 + head("curv") + zero4 + Bytes{2, 2, 2} + Bytes(13, 0) +
                                                   Bytes{2, 0, 0, 0} + Bytes(8, 0)},
        {"chrm of 65535 channels", head("chrm") + Bytes{0xFF, 0xFF, 0, 0} + Bytes(8, 0)},
        {"dtim of month 13", head("dtim") + Bytes{0x07, 0xE3, 0, 13, 0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.first);
        for (const char *tag : {"rTRC", "cprt"}) {
            const Bytes b = with_tag(*srgb, tag, r.second);
            const walked w = walk(b);
            ASSERT_TRUE(w.ok) << w.why;
            const uint64_t at = b.size() - r.second.size();
            EXPECT_TRUE(all(states(w, b.size()), at, b.size(), UNVERIFIED));
        }
    }
}

// Real profiles damaged at random in their tag table and tags: each walks or is refused for
// one of its reasons, its spans inside it, no byte read past it.
TEST(IccProfileWalk, RandomDamageReadsNothingPast) {
    if (installed().empty())
        GTEST_SKIP() << "no ICC profile installed";
    const std::set<std::string> reasons = {NO_HEADER, TABLE_PAST, TAG_PAST, NO_TYPE};
    std::mt19937 g(11);
    for (const profile &p : installed()) {
        SCOPED_TRACE(p.name);
        for (int round = 0; round < 300; round++) {
            Bytes b = p.bytes;
            // Now and then cut, the header's size made the cut one's.
            if (round % 3 == 0) {
                b.resize(132 + g() % (b.size() - 131));
                put32(b, 0, b.size());
            }
            for (unsigned k = 1 + g() % 12; k > 0; k--) {
                const uint64_t at = 128 + g() % (b.size() - 128);
                b[at] = (unsigned char)(round % 2 ? g() : b[at] ^ (1u << (g() % 8)));
            }
            const walked w = walk(b);
            if (!w.ok) {
                EXPECT_EQ(reasons.count(w.why), 1u) << w.why;
                continue;
            }
            for (const auto &sp : w.spans)
                ASSERT_TRUE(sp.from < sp.to && sp.to <= b.size()) << sp.from << ".." << sp.to;
        }
    }
}

// A lutAtoB tag made of real pieces (sRGB's tone curves, a Lab table's grid) in the place of
// the Lab profile's table: its head, curves and table head read, its matrix and table values as they
// stand; zeros over a curve leave that curve unverified; an offset past the tag, the whole
// tag. The same bytes walk as a lutBtoA tag (three channels in and out).
TEST(IccProfileWalk, LutAtoBWalkedToItsElements) {
    const Bytes srgb_icc = named("srgb.icc"), lab_icc = named("lab.icc"), ps_icc = named("ps_rgb.icc");
    const Bytes *srgb = &srgb_icc, *lab = &lab_icc, *ps = &ps_icc;
    if (srgb->empty() || lab->empty() || ps->empty())
        GTEST_SKIP() << "no srgb.icc, lab.icc and ps_rgb.icc installed";
    const tag trc = find_tag(*srgb, "rTRC"), one = find_tag(*ps, "rTRC"), table = find_tag(*lab, "A2B0");
    const Bytes tone(srgb->begin() + (long)trc.at, srgb->begin() + (long)(trc.at + trc.size)); // 2060 bytes
    Bytes gamma(ps->begin() + (long)one.at, ps->begin() + (long)(one.at + 14));
    gamma.resize(16, 0);
    // lab.icc's grid: 2 points on each of 3 inputs, 3 outputs of 1 byte.
    ASSERT_EQ((*lab)[table.at + 10], 2);
    const uint64_t grid = table.at + 48 + 256 * 3;
    const Bytes points(lab->begin() + (long)grid, lab->begin() + (long)grid + 24);
    const Bytes matrix(srgb->begin() + (long)find_tag(*srgb, "rXYZ").at,
                       srgb->begin() + (long)find_tag(*srgb, "rXYZ").at + 48);

    const uint64_t b_at = 32, matrix_at = b_at + 3 * tone.size(), m_at = matrix_at + 48,
                   clut_at = m_at + 3 * gamma.size(), a_at = clut_at + 20 + 24;
    Bytes lut = ascii("mAB ") + Bytes(4, 0) + Bytes{3, 3, 0, 0} + be32(b_at) + be32(matrix_at) + be32(m_at) +
                be32(clut_at) + be32(a_at) + tone + tone + tone + matrix + gamma + gamma + gamma + Bytes{2, 2, 2} +
                Bytes(13, 0) + Bytes{1, 0, 0, 0} + points + gamma + gamma + gamma;
    ASSERT_EQ(lut.size(), a_at + 3 * gamma.size());

    for (const char *type : {"mAB ", "mBA "}) {
        SCOPED_TRACE(type);
        std::copy(type, type + 4, lut.begin());
        const Bytes b = with_tag(*lab, "A2B0", lut);
        const uint64_t at = b.size() - lut.size();
        const walked w = walk(b);
        ASSERT_TRUE(w.ok) << w.why;
        const std::vector<state> s = states(w, b.size());
        EXPECT_TRUE(all(s, at, at + matrix_at, VERIFIED)) << "head and B curves";
        EXPECT_TRUE(all(s, at + matrix_at, at + m_at, UNVERIFIED)) << "matrix";
        EXPECT_TRUE(all(s, at + m_at, at + clut_at + 20, VERIFIED)) << "M curves and the table's head";
        EXPECT_TRUE(all(s, at + clut_at + 20, at + a_at, UNVERIFIED)) << "table values";
        EXPECT_TRUE(all(s, at + a_at, b.size(), VERIFIED)) << "A curves";

        Bytes zeros = b;
        std::fill(zeros.begin() + (long)(at + b_at + tone.size() + 1024),
                  zeros.begin() + (long)(at + b_at + tone.size() + 1536), 0);
        const walked z = walk(zeros);
        ASSERT_TRUE(z.ok) << z.why;
        const std::vector<state> zs = states(z, b.size());
        EXPECT_TRUE(all(zs, at + b_at + tone.size() + 12, at + b_at + 2 * tone.size(), UNVERIFIED))
            << "the second curve";
        EXPECT_TRUE(all(zs, at + b_at, at + b_at + tone.size() + 12, VERIFIED)) << "the first curve, the second's head";

        for (const uint64_t entry : {12u, 16u, 20u, 24u, 28u}) {
            Bytes past = b;
            put32(past, at + entry, lut.size());
            const walked p = walk(past);
            ASSERT_TRUE(p.ok) << p.why;
            EXPECT_TRUE(all(states(p, b.size()), at, b.size(), UNVERIFIED)) << "offset at +" << entry;
        }
    }
}

} // namespace icc_tags_test
