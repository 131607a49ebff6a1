// The whole-file checks of Ogg, FLAC and MP3 streams, on files that oggenc, ffmpeg, flac
// and lame made from sox's noise (tests/fixtures/audio/make_audio.sh): each whole file vouches, as the candidate check
// judges a guessed file (its recogniser, its data and file checks, then the whole-file
// check); the same file cut short, with one cluster of another file of its kind, of text or
// of random bytes in its middle, with a flipped bit or with random bytes after its end, is
// refused. What a check reads without verifying (pictures inside tags, the samples' MD5) is
// recorded as unverified. The end that a FLAC's frames place is where a smaller FLAC
// written over a larger one ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <cstring>

#include "evidence/structure_end.h"
#include "carve/candidate_check.h"
#include "evidence/check_copy.h"
#include "formats/recognizer_kit.h"
#include "logcapture.h"

namespace audio_check_test {

using recognizer_kit::Bytes;

// The candidate handed over in pieces of 4096 bytes, as the FAT reader's clusters.
bool give(void *context, file_piece_sink sink, void *sink_context) {
    const Bytes &b = *(const Bytes *)context;
    for (size_t done = 0; done < b.size();) {
        const uint32_t n = b.size() - done < 4096 ? (uint32_t)(b.size() - done) : 4096;
        if (!sink(sink_context, (const char *)b.data() + done, n))
            return false;
        done += n;
    }
    return true;
}

// Whether the candidate check accepts b as a guessed file; the engine log of its check.
bool accepts(const Bytes &b, std::string *log) {
    LogCapture capture;
    const bool accepted = carve_candidate_accepts(nullptr, b.size(), &give, (void *)&b);
    *log = capture.text();
    return accepted;
}

typedef bool (*whole_fn)(carve_check::copy_reader &, const char **);

// The format's whole-file check alone: whether it vouches, why not, and what it left
// unverified.
struct verdict {
    bool whole;
    std::string why;
    std::vector<std::pair<uint64_t, uint64_t>> unverified;
};
verdict check(const whole_fn fn, const Bytes &b) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fflush(f);
    carve_check::copy_reader r(f, b.size());
    const char *why = "";
    const bool whole = fn(r, &why);
    fclose(f);
    return {whole, whole ? "" : why, r.unverified};
}

Bytes random_bytes(const size_t n, const unsigned seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto &c : b)
        c = (unsigned char)g();
    return b;
}

Bytes text_bytes(const size_t n) {
    const std::string line = "Minutes of the parish meeting, item four: the hall roof and its gutters.\n";
    Bytes b;
    while (b.size() < n)
        b.insert(b.end(), line.begin(), line.end());
    b.resize(n);
    return b;
}

// b with the cluster of 4096 bytes at offset replaced by patch's bytes there.
Bytes spliced(Bytes b, const Bytes &patch, const size_t at) {
    std::copy(patch.begin() + (ptrdiff_t)at, patch.begin() + (ptrdiff_t)(at + 4096), b.begin() + (ptrdiff_t)at);
    return b;
}

// A cluster in the middle of the file's audio, aligned as a volume's clusters are.
size_t middle(const Bytes &b) { return b.size() / 2 / 4096 * 4096; }

struct sample {
    const char *name;
    whole_fn fn;
    const char *other; // another file of its kind, made by the same tool from other noise
};

const sample SAMPLES[] = {
    {"vorbis.ogg", &carve_check::ogg_whole, "vorbis2.ogg"},
    {"ffmpeg.opus", &carve_check::ogg_whole, "ffmpeg2.opus"},
    // Its last page is shorter than the longest page header.
    {"ffmpeg2.opus", &carve_check::ogg_whole, "ffmpeg.opus"},
    {"sox.ogg", &carve_check::ogg_whole, "sox2.ogg"},
    {"chained.ogg", &carve_check::ogg_whole, "vorbis2.ogg"},
    // One stream joined to itself: its serial number begins twice.
    {"twice.ogg", &carve_check::ogg_whole, "vorbis2.ogg"},
    {"plain.flac", &carve_check::flac_whole, "plain2.flac"},
    {"tagged.flac", &carve_check::flac_whole, "plain2.flac"},
    {"ffmpeg.flac", &carve_check::flac_whole, "ffmpeg2.flac"},
    {"vbr.mp3", &carve_check::mp3_whole, "vbr2.mp3"},
    {"crc.mp3", &carve_check::mp3_whole, "vbr2.mp3"},
    {"tagged.mp3", &carve_check::mp3_whole, "vbr2.mp3"},
    {"ffmpeg.mp3", &carve_check::mp3_whole, "vbr2.mp3"},
    {"mono22k.mp3", &carve_check::mp3_whole, "vbr2.mp3"},
};

class AudioChecks : public ::testing::Test {
protected:
    static std::map<std::string, Bytes> made;

    static void SetUpTestSuite() {
        for (const char *name : {"vorbis.ogg", "vorbis2.ogg", "ffmpeg.opus", "ffmpeg2.opus", "sox.ogg", "sox2.ogg",
                                 "chained.ogg", "plain.flac", "plain2.flac", "tagged.flac", "ffmpeg.flac",
                                 "ffmpeg2.flac", "vbr.mp3", "vbr2.mp3", "crc.mp3", "tagged.mp3", "ffmpeg.mp3",
                                 "mono22k.mp3", "cover.jpg", "short.ogg", "small.flac", "twice.ogg"})
            made[name] = recognizer_kit::sample(name, "audio");
    }
};
std::map<std::string, Bytes> AudioChecks::made;

TEST_F(AudioChecks, WholeFilesVouch) {
    for (const sample &s : SAMPLES) {
        SCOPED_TRACE(s.name);
        const Bytes &b = made[s.name];
        ASSERT_GT(b.size(), 3u * 4096);
        std::string log;
        EXPECT_TRUE(accepts(b, &log)) << log;
        const verdict v = check(s.fn, b);
        EXPECT_TRUE(v.whole) << v.why;
    }
}

TEST_F(AudioChecks, ForeignClustersCutsAndTrailingBytesAreRefused) {
    for (const sample &s : SAMPLES) {
        SCOPED_TRACE(s.name);
        const Bytes &b = made[s.name];
        const size_t at = middle(b);
        Bytes trailing = b;
        const Bytes noise = random_bytes(4096, 7);
        trailing.insert(trailing.end(), noise.begin(), noise.end());
        // A bit of the audio flipped: inside an Ogg page or a FLAC frame, which their CRCs
        // cover; in an MP3 only a frame's side information under its CRC (lame -p) can tell.
        const bool mp3 = s.fn == &carve_check::mp3_whole;
        if (mp3 && std::string(s.name) == "crc.mp3") {
            Bytes flipped = b;
            size_t h = at;
            while (!(flipped[h] == 0xFF && flipped[h + 1] == 0xFA))
                h++;
            flipped[h + 7] ^= 0x10;
            const verdict v = check(s.fn, flipped);
            EXPECT_FALSE(v.whole);
            EXPECT_EQ(v.why, "a frame's CRC does not match");
        }
        Bytes flipped = b;
        flipped[at + 1000] ^= 0x10;
        const std::pair<const char *, Bytes> cases[] = {
            {"another file's cluster", spliced(b, made[s.other], at)},
            {"a cluster of text", spliced(b, text_bytes(b.size()), at)},
            {"a cluster of random bytes", spliced(b, random_bytes(b.size(), 11), at)},
            {"a cluster of zeros", spliced(b, Bytes(b.size(), 0), at)},
            {"cut at a cluster", Bytes(b.begin(), b.begin() + (ptrdiff_t)at)},
            {"random bytes after its end", trailing},
            {"a flipped bit", flipped},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.first);
            if (mp3 && c.second == flipped)
                continue;
            const verdict v = check(s.fn, c.second);
            EXPECT_FALSE(v.whole);
            std::string log;
            EXPECT_FALSE(accepts(c.second, &log)) << log;
        }
    }
}

// The offset of each unit that walk finds from the start on (Ogg pages, MPEG frames).
std::vector<size_t> ogg_pages(const Bytes &b) {
    std::vector<size_t> out;
    for (size_t p = 0; p + 27 <= b.size();) {
        out.push_back(p);
        size_t n = 27 + b[p + 26];
        for (unsigned i = 0; i < b[p + 26]; i++)
            n += b[p + 27 + i];
        p += n;
    }
    return out;
}

size_t be32(const Bytes &b, const size_t at) {
    return (size_t)b[at] << 24 | (size_t)b[at + 1] << 16 | (size_t)b[at + 2] << 8 | b[at + 3];
}

size_t find(const Bytes &b, const Bytes &what, const size_t from = 0) {
    return (size_t)(std::search(b.begin() + (ptrdiff_t)from, b.end(), what.begin(), what.end()) - b.begin());
}

// A FLAC's first frame: past its metadata blocks.
size_t flac_first_frame(const Bytes &b) {
    size_t p = 4;
    bool last = false;
    while (!last) {
        last = (b[p] & 0x80) != 0;
        p += 4 + ((size_t)b[p + 1] << 16 | (size_t)b[p + 2] << 8 | b[p + 3]);
    }
    return p;
}

// A stream cut where one of its own units ends, or with its units out of order, is what no
// cluster check can tell: each check's own counts and sequence must.
TEST_F(AudioChecks, StreamsCutBetweenTheirUnitsOrOutOfOrderAreRefused) {
    struct row {
        const char *name;
        whole_fn fn;
        Bytes bytes;
        const char *why;
    };
    std::vector<row> rows;
    {
        const Bytes &b = made["vorbis.ogg"];
        const std::vector<size_t> pages = ogg_pages(b);
        ASSERT_GT(pages.size(), 10u);
        const size_t k = pages.size() / 2;
        rows.push_back({"Ogg cut after a page", &carve_check::ogg_whole, Bytes(b.begin(), b.begin() + (ptrdiff_t)pages[k]),
                        "a logical stream has no end-of-stream page"});
        Bytes swapped(b.begin(), b.begin() + (ptrdiff_t)pages[k]);
        swapped.insert(swapped.end(), b.begin() + (ptrdiff_t)pages[k + 1], b.begin() + (ptrdiff_t)pages[k + 2]);
        swapped.insert(swapped.end(), b.begin() + (ptrdiff_t)pages[k], b.begin() + (ptrdiff_t)pages[k + 1]);
        swapped.insert(swapped.end(), b.begin() + (ptrdiff_t)pages[k + 2], b.end());
        rows.push_back({"Ogg pages swapped", &carve_check::ogg_whole, swapped,
                        "a page's sequence number is not the next of its stream"});
        const Bytes &other = made["vorbis2.ogg"];
        Bytes joined(b.begin(), b.begin() + (ptrdiff_t)pages[k]);
        const std::vector<size_t> theirs = ogg_pages(other);
        joined.insert(joined.end(), other.begin() + (ptrdiff_t)theirs[theirs.size() / 2], other.end());
        rows.push_back({"Ogg joined to another stream's pages", &carve_check::ogg_whole, joined,
                        "a page of a logical stream that never began"});
    }
    {
        // The frame that begins at the file's middle, found by its sync code after a frame
        // whose CRC-16 holds: cut there.
        const Bytes &b = made["plain.flac"];
        const size_t first = flac_first_frame(b);
        size_t cut = middle(b);
        while (!(b[cut] == 0xFF && b[cut + 1] == 0xF8 && b[cut + 2] == b[first + 2] && b[cut + 3] == b[first + 3]))
            cut++;
        const Bytes head(b.begin(), b.begin() + (ptrdiff_t)cut);
        rows.push_back({"FLAC cut after a frame", &carve_check::flac_whole, head,
                        "its frames give fewer samples than its STREAMINFO announces"});
        Bytes seek = b;
        // The seek table (a point a second): its second point moved off its frame.
        size_t p = 4;
        while ((b[p] & 0x7F) != 3)
            p += 4 + ((size_t)b[p + 1] << 16 | (size_t)b[p + 2] << 8 | b[p + 3]);
        seek[p + 4 + 18 + 8 + 7] ^= 0x01;
        rows.push_back({"FLAC seek point off its frame", &carve_check::flac_whole, seek,
                        "a seek point does not land on a frame"});
    }
    {
        // A VBR MP3 cut after a frame: the chain holds, the Xing header's count does not.
        const Bytes &b = made["vbr.mp3"];
        size_t p = 0;
        std::vector<size_t> frames;
        static const unsigned kbits[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
        while (p + 4 <= b.size() && b[p] == 0xFF) {
            frames.push_back(p);
            p += 144000 * kbits[b[p + 2] >> 4] / 44100 + ((b[p + 2] >> 1) & 1);
        }
        ASSERT_EQ(p, b.size());
        rows.push_back({"MP3 cut after a frame", &carve_check::mp3_whole,
                        Bytes(b.begin(), b.begin() + (ptrdiff_t)frames[frames.size() / 2]),
                        "its frames are not as many as its VBR header counts"});
    }
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const verdict v = check(r.fn, r.bytes);
        EXPECT_FALSE(v.whole);
        EXPECT_EQ(v.why, r.why);
    }
}

// The bytes a check accepts unread are recorded: a cover picture inside a FLAC's or an
// MP3's tag, a FLAC's MD5 of its samples; an Ogg's pages and a plain MP3's frames leave
// nothing out.
TEST_F(AudioChecks, WhatIsAcceptedUnreadIsRecordedAsUnverified) {
    const Bytes &cover = made["cover.jpg"];
    const auto covers = [](const verdict &v, const size_t from, const size_t to) {
        for (const auto &u : v.unverified)
            if (u.first <= from && to <= u.second)
                return true;
        return false;
    };
    for (const char *name : {"tagged.flac", "tagged.mp3"}) {
        SCOPED_TRACE(name);
        const Bytes &b = made[name];
        const size_t at = find(b, cover);
        ASSERT_LT(at, b.size());
        const verdict v = check(name[strlen(name) - 1] == 'c' ? &carve_check::flac_whole : &carve_check::mp3_whole, b);
        EXPECT_TRUE(v.whole) << v.why;
        EXPECT_TRUE(covers(v, at, at + cover.size()));
        uint64_t left = 0;
        for (const auto &u : v.unverified)
            left += u.second - u.first;
        // The picture and a few fields beside it, no audio.
        EXPECT_LT(left, cover.size() + 256) << name;
    }
    const verdict plain = check(&carve_check::flac_whole, made["plain.flac"]);
    ASSERT_TRUE(plain.whole);
    ASSERT_EQ(plain.unverified.size(), 1u);
    EXPECT_EQ(plain.unverified[0].second - plain.unverified[0].first, 16u); // the MD5
    for (const char *name : {"vorbis.ogg", "chained.ogg", "vbr.mp3"}) {
        const verdict v = check(name[strlen(name) - 1] == 'g' ? &carve_check::ogg_whole : &carve_check::mp3_whole,
                                made[name]);
        EXPECT_TRUE(v.whole) << name;
        EXPECT_TRUE(v.unverified.empty()) << name;
    }
}

size_t read_bytes(void *context, const uint64_t offset, unsigned char *out, const size_t n) {
    const Bytes &b = *(const Bytes *)context;
    if (offset >= b.size())
        return 0;
    const size_t k = std::min<size_t>(n, b.size() - (size_t)offset);
    memcpy(out, b.data() + offset, k);
    return k;
}

// A smaller FLAC written over a larger one from its first cluster: the read is the smaller
// file, then the larger one's tail. Its frames end where the smaller file does.
TEST_F(AudioChecks, FlacFramesEndWhereASmallerFlacOverALargerOneEnds) {
    const Bytes &small = made["small.flac"], &large = made["plain.flac"];
    ASSERT_GT(large.size(), small.size() + 64 * 1024);
    Bytes over = small;
    over.insert(over.end(), large.begin() + (ptrdiff_t)small.size(), large.end());
    std::string why;
    const structure_reader of_over{(void *)&over, read_bytes};
    EXPECT_TRUE(structure_ends_before("SONG.FLAC", of_over, over.size(), &why));
    EXPECT_EQ(why, "its FLAC frames end at " + std::to_string(small.size()) + " bytes");
    for (const Bytes *whole : {&small, &large}) {
        const structure_reader of_whole{(void *)whole, read_bytes};
        const structure_end e = structure_end_of("song.flac", of_whole, whole->size());
        EXPECT_TRUE(e.known);
        EXPECT_EQ(e.end, whole->size());
        EXPECT_FALSE(structure_ends_before("song.flac", of_whole, whole->size(), &why));
    }
}

} // namespace audio_check_test
