// The whole-file checks of GIF pictures and MP4/MOV movies on files that ImageMagick and
// ffmpeg make here: whole, they vouch, leaving unverified only what no walk reads (a
// comment, an XMP packet, a sample's payload); cut short, or with a cluster replaced by
// another file's (another picture or movie of the same kind, text, random bytes), they are
// refused, unless every byte of that cluster lies in what the check left unverified.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve/candidate_check.h"
#include "evidence/check_copy.h"
#include "carve/file_kind.h"
#include "formats/recognizer_kit.h"
#include "logcapture.h"

namespace gif_mp4_check_test {

using recognizer_kit::Bytes;
typedef bool (*check_fn)(carve_check::copy_reader &, const char **);

const size_t CLUSTER = 4096;

// One folder a process, the samples made once in it.
std::string work_dir() { return ::testing::TempDir() + "/check-gif-mp4-" + std::to_string(getpid()); }

// The folder goes when the process ends.
struct samples_folder {
    bool made = false;
    ~samples_folder() {
        if (made)
            std::system(("rm -rf '" + work_dir() + "'").c_str());
    }
} folder;

void make_samples() {
    if (folder.made)
        return;
    folder.made = true;
    const std::string script =
        "set -e; mkdir -p '" + work_dir() + "'; cd '" + work_dir() +
        "'\n"
        "ff() { ffmpeg -nostdin -loglevel error -y \"$@\"; }\n"
        "convert rose: rose.gif\n"
        "convert -size 320x240 -seed 5 plasma:fractal plasma.gif\n"
        "convert -size 300x200 -seed 9 plasma:fractal -interlace GIF GIF87:plasma87.gif\n"
        "convert -size 300x200 -seed 11 plasma:fractal +dither -colors 16 few.gif\n"
        "convert -size 300x200 -seed 13 plasma:fractal -set comment \"$(seq 1 2000 | tr '\\n' ' ')\" commented.gif\n"
        "ff -f lavfi -i testsrc=d=1:s=160x120:r=10 -vf split[a][b],[a]palettegen[p],[b][p]paletteuse anim.gif\n"
        "ff -f lavfi -i testsrc=d=2:s=320x240:r=25 -f lavfi -i sine=d=2 -c:v libx264 -c:a aac -shortest clip.mp4\n"
        "ff -f lavfi -i testsrc2=d=2:s=320x240:r=25 -f lavfi -i sine=d=2:f=660 -c:v libx264 -c:a aac -shortest "
        "-movflags +faststart other.mp4\n"
        "ff -f lavfi -i testsrc=d=2:s=320x240:r=25 -f lavfi -i sine=d=2 -c:v libx264 -c:a aac -shortest clip.mov\n"
        "ff -f lavfi -i testsrc=d=1:s=320x240:r=25 -c:v libx265 -x265-params log-level=none clip-hevc.mp4\n"
        "ff -f lavfi -i testsrc=d=2:s=320x240:r=25 -c:v mpeg4 clip-mpeg4.mp4\n"
        "ff -f lavfi -i testsrc=d=3:s=320x240:r=25 -f lavfi -i sine=d=3 -c:v libx264 -g 25 -c:a aac -shortest "
        "-movflags frag_keyframe+empty_moov frag.mp4\n";
    const std::string path = ::testing::TempDir() + "/make-gif-mp4-" + std::to_string(getpid()) + ".sh";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    ASSERT_EQ(std::system(("bash '" + path + "'").c_str()), 0) << script;
    unlink(path.c_str());
}

Bytes sample(const std::string &name) {
    make_samples();
    const Bytes b = recognizer_kit::read_file(work_dir() + "/" + name);
    EXPECT_GT(b.size(), 2000u) << name;
    return b;
}

struct verdict {
    bool whole = false;
    std::string why;
    std::vector<std::pair<uint64_t, uint64_t>> unverified;
};

verdict check(check_fn fn, const Bytes &b) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fflush(f);
    carve_check::copy_reader r(f, b.size());
    verdict v;
    const char *why = nullptr;
    v.whole = fn(r, &why);
    v.why = why != nullptr ? why : "";
    v.unverified = r.unverified;
    fclose(f);
    return v;
}

bool inside_unverified(const verdict &v, const uint64_t from, const uint64_t to) {
    for (const auto &s : v.unverified)
        if (s.first <= from && to <= s.second)
            return true;
    return false;
}

uint64_t unverified_bytes(const verdict &v) {
    uint64_t n = 0;
    for (const auto &s : v.unverified)
        n += s.second - s.first;
    return n;
}

// The candidate check of the search and the undelete, handed the bytes in clusters.
bool give(void *context, file_piece_sink sink, void *sink_context) {
    const Bytes &b = *(const Bytes *)context;
    for (size_t done = 0; done < b.size();) {
        const uint32_t n = b.size() - done < CLUSTER ? (uint32_t)(b.size() - done) : (uint32_t)CLUSTER;
        if (!sink(sink_context, (const char *)b.data() + done, n))
            return false;
        done += n;
    }
    return true;
}
bool candidate_accepts(const Bytes &b, std::string *log) {
    LogCapture capture;
    const bool accepted = carve_candidate_accepts(nullptr, b.size(), &give, (void *)&b);
    *log = capture.text();
    return accepted;
}

// Every cluster but the first replaced in turn by the same cluster of another file, by text
// and by random bytes: each such copy is refused, or the cluster lies wholly in what the
// check left unverified. Returns how many were refused.
size_t foreign_clusters(check_fn fn, const Bytes &b, const Bytes &other) {
    std::mt19937 random(52);
    std::string text;
    while (text.size() < CLUSTER)
        text += "Minutes of the meeting of the 3rd: the budget was agreed. ";
    size_t refused = 0;
    for (size_t at = CLUSTER; at + CLUSTER <= b.size(); at += CLUSTER) {
        for (int kind = 0; kind < 3; kind++) {
            Bytes spoilt = b;
            for (size_t i = 0; i < CLUSTER; i++)
                spoilt[at + i] = kind == 0 ? other[(at + i) % other.size()]
                                 : kind == 1 ? (unsigned char)text[i]
                                             : (unsigned char)random();
            if (spoilt == b)
                continue;
            const verdict v = check(fn, spoilt);
            if (!v.whole) {
                refused++;
            } else {
                EXPECT_TRUE(inside_unverified(v, at, at + CLUSTER))
                    << "vouched with foreign cluster at " << at << " (kind " << kind << ")";
            }
        }
    }
    return refused;
}

// The undelete's claims passes run the whole-file check of the kinds that have one.
TEST(GifMp4WholeCheck, TheirNamesAreOfKindsCheckedWhole) {
    for (const char *name : {"PLASMA.GIF", "a.mp4", "clip.MOV", "song.m4a", "clip.3gp"})
        EXPECT_EQ(file_kind_evidence(name), EVIDENCE_WHOLE) << name;
    EXPECT_NE(file_kind_evidence("picture.jp2"), EVIDENCE_WHOLE); // the movie recogniser's, no check
}

// ---------------------------------------------------------------------------------------
// GIF
// ---------------------------------------------------------------------------------------
TEST(GifWholeCheck, PicturesImageMagickAndFfmpegWriteVouchWhole) {
    for (const char *name : {"rose.gif", "plasma.gif", "plasma87.gif", "few.gif", "anim.gif", "commented.gif"}) {
        SCOPED_TRACE(name);
        const Bytes b = sample(name);
        const verdict v = check(&carve_check::gif_whole, b);
        EXPECT_TRUE(v.whole) << v.why;
        if (std::string(name) != "commented.gif") {
            EXPECT_TRUE(v.unverified.empty()) << name; // every byte decoded or walked
        } else {
            // The comment's sub-blocks are left unverified, and nothing else.
            ASSERT_EQ(v.unverified.size(), 1u);
            const uint64_t length = v.unverified[0].second - v.unverified[0].first;
            EXPECT_GT(length, 8000u);
            EXPECT_LT(length, 9000u);
        }
        std::string log;
        EXPECT_TRUE(candidate_accepts(b, &log)) << log;
    }
}

// The GIF with a comment after its colour table that brings its size to tail past a
// multiple of 512 bytes.
Bytes with_size_past_block(const Bytes &gif, const size_t tail) {
    size_t need = (tail + 512 - gif.size() % 512) % 512;
    if (need < 5)
        need += 512;
    Bytes comment = {0x21, 0xFE};
    size_t left = need - 3; // the introducer, the label and the terminator
    while (left > 0) {
        size_t chunk = left < 256 ? left : 256; // a length byte and its bytes
        if (left - chunk == 1)
            chunk--;
        comment.push_back((unsigned char)(chunk - 1));
        for (size_t k = 1; k < chunk; k++)
            comment.push_back((unsigned char)('a' + k % 26));
        left -= chunk;
    }
    comment.push_back(0x00);
    const size_t at = 13 + ((gif[10] & 0x80) != 0 ? 3u << ((gif[10] & 0x07) + 1) : 0u);
    Bytes b(gif.begin(), gif.begin() + (long)at);
    b.insert(b.end(), comment.begin(), comment.end());
    b.insert(b.end(), gif.begin() + (long)at, gif.end());
    return b;
}

TEST(GifWholeCheck, AGifEndingInTheLastBytesOfABlockIsTakenWhole) {
    // The trailer in a block's last byte or the one before: no later block comes to read it.
    for (const char *name : {"plasma.gif", "rose.gif"})
        for (const size_t tail : {size_t(0), size_t(511), size_t(510), size_t(1)}) {
            const Bytes b = with_size_past_block(sample(name), tail);
            SCOPED_TRACE(std::string(name) + " ending " + std::to_string(tail) + " bytes past a block");
            ASSERT_EQ(b.size() % 512, tail);
            EXPECT_TRUE(check(&carve_check::gif_whole, b).whole);
            std::string log;
            EXPECT_TRUE(candidate_accepts(b, &log)) << log;
        }
}

TEST(GifWholeCheck, CutOrForeignBytesAreRefused) {
    const Bytes plasma = sample("plasma.gif"), other = sample("plasma87.gif");
    // Cut anywhere, or with bytes after the trailer.
    for (const size_t keep : {size_t(13), plasma.size() / 3, plasma.size() - 2, plasma.size() - 1}) {
        const Bytes cut(plasma.begin(), plasma.begin() + keep);
        EXPECT_FALSE(check(&carve_check::gif_whole, cut).whole) << keep;
    }
    Bytes longer = plasma;
    longer.push_back(0);
    EXPECT_EQ(check(&carve_check::gif_whole, longer).why, "its trailer is not the end of the file");
    // Each cluster of its coded data replaced: none vouches, whatever replaces it.
    for (const char *name : {"plasma.gif", "few.gif", "anim.gif"}) {
        SCOPED_TRACE(name);
        const Bytes b = sample(name);
        const size_t clusters = b.size() / CLUSTER - 1;
        EXPECT_EQ(foreign_clusters(&carve_check::gif_whole, b, other), 3 * clusters);
    }
    // Through the candidate check, with the reason in its log.
    Bytes spoilt = plasma;
    for (size_t i = 0; i < CLUSTER; i++)
        spoilt[CLUSTER + i] = other[CLUSTER + i];
    std::string log;
    EXPECT_FALSE(candidate_accepts(spoilt, &log));
    EXPECT_NE(log.find("guess: gif "), std::string::npos) << log;
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

TEST(GifWholeCheck, CodedDataBrokenInEachWay) {
    // A 2x2 picture of a 4-colour table; its data: clear, four pixels, end, in 3-bit codes.
    const auto gif = [](const std::vector<unsigned> &codes, const unsigned width = 3) {
        Bytes b = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0};
        for (int i = 0; i < 12; i++)
            b.push_back((unsigned char)(i * 20));
        const unsigned char image[] = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2};
        b.insert(b.end(), image, image + sizeof(image));
        Bytes data;
        uint32_t bits = 0;
        int held = 0;
        // The code width grows as a decoder's table does; past the end code it stays.
        unsigned size = width, next = 6;
        bool first = true, ended = false;
        for (const unsigned c : codes) {
            bits |= c << held;
            held += (int)size;
            while (held >= 8) {
                data.push_back((unsigned char)bits);
                bits >>= 8;
                held -= 8;
            }
            if (c == 5)
                ended = true;
            if (ended)
                continue;
            if (c == 4) {
                size = width;
                next = 6;
                first = true;
                continue;
            }
            if (!first && ++next == (1u << size) && size < 12)
                size++;
            first = false;
        }
        if (held > 0)
            data.push_back((unsigned char)bits);
        b.push_back((unsigned char)data.size());
        b.insert(b.end(), data.begin(), data.end());
        b.push_back(0);
        b.push_back(0x3B);
        return b;
    };
    const struct {
        std::vector<unsigned> codes;
        const char *why; // nullptr: whole
    } cases[] = {
        {{4, 0, 1, 2, 3, 5}, nullptr},
        {{4, 0, 6, 2, 5}, nullptr}, // a code of the table: 0,0 made by the code after 0
        {{4, 0, 7, 5}, "an image's coded data hold a code past its table"},
        {{4, 0, 1, 2, 5}, "an image's end code comes before its last pixel"},
        {{4, 0, 1, 2, 3, 0, 5}, "an image's coded data make more pixels than it has"},
        {{4, 0, 1, 2, 3, 5, 0, 0, 0}, nullptr}, // zeros after the end code, as ffmpeg flushes
        {{4, 0, 1, 2, 3, 5, 3, 3}, "an image's coded data go on after its end code"},
        {{4, 6, 0, 0, 0, 5}, "an image's coded data hold a code past its table"},
    };
    for (const auto &c : cases) {
        const verdict v = check(&carve_check::gif_whole, gif(c.codes));
        EXPECT_EQ(v.whole, c.why == nullptr) << v.why;
        if (c.why != nullptr) {
            EXPECT_EQ(v.why, c.why);
        }
    }
    // A colour past a table of two entries.
    Bytes two = gif({4, 0, 1, 2, 3, 5});
    two[10] = 0x80;
    two.erase(two.begin() + 19, two.begin() + 25);
    EXPECT_EQ(check(&carve_check::gif_whole, two).why, "an image's coded data name a colour past its table");
}

// ---------------------------------------------------------------------------------------
// MP4 and MOV
// ---------------------------------------------------------------------------------------
TEST(Mp4WholeCheck, MoviesFfmpegWritesVouchWhole) {
    const struct {
        const char *name;
        bool framed; // H.264 or HEVC: the samples' NAL framing is verified
    } movies[] = {{"clip.mp4", true},       {"other.mp4", true}, {"clip.mov", true},
                  {"clip-hevc.mp4", true},  {"frag.mp4", true},  {"clip-mpeg4.mp4", false}};
    for (const auto &m : movies) {
        SCOPED_TRACE(m.name);
        const Bytes b = sample(m.name);
        const verdict v = check(&carve_check::mp4_whole, b);
        ASSERT_TRUE(v.whole) << v.why;
        // The box headers and the tables are read; the samples' payload is not.
        const uint64_t left = unverified_bytes(v);
        EXPECT_GT(left, b.size() / 2);
        EXPECT_LT(left, b.size());
        EXPECT_FALSE(inside_unverified(v, 0, 8)) << "the first box's header";
        if (m.framed) {
            // The NAL units' lengths and headers lie between the unverified payloads.
            EXPECT_GT(v.unverified.size(), 20u);
        }
        std::string log;
        EXPECT_TRUE(candidate_accepts(b, &log)) << log;
    }
}

TEST(Mp4WholeCheck, CutOrForeignBytesAreRefused) {
    const Bytes clip = sample("clip.mp4"), other = sample("other.mp4");
    for (const size_t keep : {size_t(40), clip.size() / 2, clip.size() - 100, clip.size() - 1}) {
        const Bytes cut(clip.begin(), clip.begin() + keep);
        EXPECT_FALSE(check(&carve_check::mp4_whole, cut).whole) << keep;
    }
    Bytes longer = clip;
    longer.resize(clip.size() + 3, 0);
    EXPECT_FALSE(check(&carve_check::mp4_whole, longer).whole);
    // A foreign cluster is refused unless it falls wholly in a sample's unread payload;
    // in these small clips most clusters hold a NAL unit's or a table's bytes.
    for (const char *name : {"clip.mp4", "clip.mov", "clip-hevc.mp4", "frag.mp4"}) {
        SCOPED_TRACE(name);
        const Bytes b = sample(name);
        const size_t tried = 3 * (b.size() / CLUSTER - 1);
        EXPECT_GT(foreign_clusters(&carve_check::mp4_whole, b, other), tried / 3);
    }
    // The movie box at the end: a cluster of its sample tables replaced by another movie's.
    Bytes spoilt = clip;
    const size_t last = (clip.size() / CLUSTER - 1) * CLUSTER;
    for (size_t i = 0; i < CLUSTER; i++)
        spoilt[last - CLUSTER + i] = other[(last + i) % other.size()];
    std::string log;
    EXPECT_FALSE(candidate_accepts(spoilt, &log));
    EXPECT_NE(log.find("mp4 of " + std::to_string(spoilt.size()) + " bytes refused: "), std::string::npos) << log;
}

TEST(Mp4WholeCheck, SampleTablesThatDisagreeAreRefused) {
    // A movie of two samples of 8 bytes each, one chunk, an mdat that holds them.
    const auto be32 = [](Bytes &b, const uint32_t v) {
        for (int i = 3; i >= 0; i--)
            b.push_back((unsigned char)(v >> (8 * i)));
    };
    const auto boxed = [&](const char *type, const Bytes &body) {
        Bytes b;
        be32(b, (uint32_t)(8 + body.size()));
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes &p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const auto full = [&](std::initializer_list<uint32_t> words) {
        Bytes b(4, 0);
        for (uint32_t w : words)
            be32(b, w);
        return b;
    };
    const auto movie = [&](const uint32_t chunk, const uint32_t count, const uint32_t per, const uint32_t second,
                           const size_t mdat_bytes) {
        const Bytes ftyp = boxed("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
        const Bytes stbl = boxed("stbl", cat({boxed("stsc", full({1, 1, per, 1})),
                                              boxed("stsz", count == 2 ? full({0, 2, 8, second}) : full({0, 1, 8})),
                                              boxed("stco", full({1, chunk}))}));
        const Bytes moov = boxed("moov", cat({boxed("mvhd", Bytes(100, 0)),
                                              boxed("trak", boxed("mdia", boxed("minf", stbl)))}));
        const Bytes mdat = boxed("mdat", Bytes(mdat_bytes, 0x42));
        return cat({ftyp, moov, mdat});
    };
    const size_t mdat_at = movie(0, 2, 2, 8, 16).size() - 16;
    const struct {
        uint32_t chunk, count, per, second;
        size_t mdat;
        const char *why; // nullptr: whole
    } cases[] = {
        {(uint32_t)mdat_at, 2, 2, 8, 16, nullptr},
        {(uint32_t)mdat_at, 2, 2, 8, 20, nullptr}, // 4 bytes no sample places: left unverified
        {(uint32_t)mdat_at, 2, 2, 16, 16, "a sample lies past the end of the file"},
        {(uint32_t)mdat_at - 8, 2, 2, 8, 16, "a sample lies outside the media data"},
        {(uint32_t)mdat_at, 2, 3, 8, 16, "a track's chunks hold more samples than its sizes list"},
        {(uint32_t)mdat_at, 2, 1, 8, 16, "a track's chunks hold fewer samples than its sizes list"},
        {(uint32_t)mdat_at + 1000, 2, 2, 8, 16, "a sample lies past the end of the file"},
    };
    for (const auto &c : cases) {
        const verdict v = check(&carve_check::mp4_whole, movie(c.chunk, c.count, c.per, c.second, c.mdat));
        EXPECT_EQ(v.whole, c.why == nullptr) << v.why;
        if (c.why != nullptr) {
            EXPECT_EQ(v.why, c.why);
        } else {
            EXPECT_TRUE(inside_unverified(v, mdat_at, mdat_at + c.mdat)); // no framing to read
        }
    }
    // Two tracks whose samples overlap.
    Bytes two = movie((uint32_t)mdat_at, 2, 2, 8, 16);
    size_t trak = 0;
    while (memcmp(two.data() + trak + 4, "trak", 4) != 0)
        trak++;
    const Bytes copy(two.begin() + trak, two.begin() + mdat_at - 8);
    two.insert(two.begin() + mdat_at - 8, copy.begin(), copy.end());
    const size_t moov_size = (size_t)(two[20] << 24 | two[21] << 16 | two[22] << 8 | two[23]) + copy.size();
    for (int i = 0; i < 4; i++)
        two[20 + i] = (unsigned char)(moov_size >> (24 - 8 * i));
    // The offsets still name the old place of the mdat: move them with it.
    for (size_t p = 0; p + 4 <= two.size(); p++)
        if (memcmp(two.data() + p, "stco", 4) == 0) {
            const uint32_t at = (uint32_t)(mdat_at + copy.size());
            for (int i = 0; i < 4; i++)
                two[p + 12 + i] = (unsigned char)(at >> (24 - 8 * i));
        }
    EXPECT_EQ(check(&carve_check::mp4_whole, two).why, "two samples overlap");
}

} // namespace gif_mp4_check_test

