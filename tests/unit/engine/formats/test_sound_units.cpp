// WavPack, Yamaha synthesizer files and the audio and music formats told by a signature or
// a size in their header: crafted files through the signature index, the WavPack walk over
// blocks and tags (also where a tag's fields straddle a block edge, or a size would wrap),
// and the Yamaha catalog.
#include <gtest/gtest.h>

#include <string>

#include "carve/file_list.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

// A WavPack block of the given length (at least 32) whose first sample has index first.
std::string wv_block(uint32_t length, uint32_t first = 0) {
    std::string b = "wvpk" + le32(length - 8) + std::string("\x10\x04\0\0", 4) + le32(44100) + le32(first) +
                    le32(1000) + le32(0x1801) + le32(0x12345678);
    return b + std::string(length - 32, 'w');
}

std::string ape_tag(uint32_t size) {
    return "APETAGEX" + le32(2000) + le32(size) + le32(1) + le32(0xA0000000) + std::string(8, '\0') +
           std::string(size, 'a');
}

std::string id3v1() { return "TAG" + std::string(125, 't'); }

// A synthesizer file of the kind at 6 whose catalog holds the given sizes.
std::string ysfc(const std::string &kind, std::initializer_list<uint32_t> sizes) {
    std::string s(512, '\0');
    s.replace(6, kind.size(), kind);
    s.replace(16, 8, "Ver 01.0");
    s.replace(48, 8, "YSFC\xFF\xFF\xFF\xFF");
    size_t at = 128;
    for (uint32_t size : sizes) {
        s.replace(at, 4, "ENTR");
        s.replace(at + 4, 4, be32(size));
        at += 8;
    }
    return s;
}

std::string tux() {
    std::string s("\x1B\0", 2);
    for (char c : std::string("TuxGuitar File Format - 1.2"))
        s += std::string(1, c) + '\0';
    return s + std::string(30, 'g');
}

const std::string wv_three = wv_block(300) + wv_block(700) + wv_block(200);

RECOGNIZER_SIGNATURES(sound_signatures) {
    return {
        {.name = "wavpack", .bytes = bytes(wv_three), .format = &file_hint_wv, .size = 1200, .min_filesize = 300,
         .signature = {0, 4}},
        {.name = "yamaha", .bytes = bytes(ysfc("ALL", {1000})), .format = &file_hint_x4a,
         .size = 1000 + 0x414C, .min_filesize = 512, .signature = {48, 8}},
        {.name = "rx2", .bytes = bytes("CAT " + be32(1000) + "REX2HEAD" + std::string(20, 'r')), .format = &file_hint_rx2,
         .size = 1008, .signature = {0, 4}},
        {.name = "real media", .bytes = bytes(std::string(".RMF\0\0\0\x12\0\0\0\0\0\0", 14) + be32(5) + "PROP"),
         .format = &file_hint_rm, .size = CARVED, .signature = {0, 9}},
        {.name = "reason", .bytes = bytes("Propellerheads Reason Song File" + std::string(20, 'r')),
         .format = &file_hint_rns, .size = CARVED, .signature = {0, 31}},
        {.name = "cool edit", .bytes = bytes("COOLNESS" + std::string(20, 'c')), .format = &file_hint_ses,
         .size = CARVED, .signature = {0, 8}},
        {.name = "shorten", .bytes = bytes("ajkg\x02" + std::string(20, 's')), .format = &file_hint_shn,
         .size = CARVED, .signature = {0, 5}},
        {.name = "sibelius", .bytes = bytes("\x0FSIBELIUS" + std::string(20, 's')), .format = &file_hint_sib,
         .size = CARVED, .signature = {0, 9}},
        {.name = "tux guitar", .bytes = bytes(tux()), .format = &file_hint_tg, .size = CARVED, .signature = {0, 56}},
        {.name = "virtualdj", .bytes = bytes(std::string("VDJ\0\0\0\0\0$\0\0\0", 12) + "vdj"),
         .format = &file_hint_vdj, .size = CARVED, .signature = {0, 12}},
        {.name = "vegas", .bytes = bytes("riff." + std::string(11, '\0') + le32(5000)), .format = &file_hint_veg,
         .size = 5000, .signature = {0, 5}},
    };
}

TEST(SoundUnits, Headers) {
    const std::string tagged = wv_three + ape_tag(100) + id3v1();
    run_cases({
        {.name = "wavpack, APE and ID3v1 tags", .bytes = bytes(tagged), .format = &file_hint_wv,
         .size = static_cast<int64_t>(tagged.size())},
        {.name = "wavpack from the middle of a stream", .bytes = bytes(wv_block(300, 5) + wv_block(300, 1005)),
         .format = &file_hint_wv, .accepted = false},
        {.name = "wavpack block shorter than its header", .bytes = bytes("wvpk" + le32(20) + std::string(40, '\0')),
         .format = &file_hint_wv, .accepted = false},
        {.name = "yamaha song", .bytes = bytes(ysfc("SONG", {1000, 3000, 200})), .format = &file_hint_x4a,
         .extension = "x4s", .size = 3000 + 0x534F},
        {.name = "yamaha pattern", .bytes = bytes(ysfc("PATTERN", {})), .format = &file_hint_x4a, .extension = "x4p",
         .size = 128 + 0x5041},
        {.name = "yamaha arpeggio", .bytes = bytes(ysfc("ARPEGGIO", {})), .format = &file_hint_x4a,
         .extension = "x4g"},
        {.name = "yamaha of another kind", .bytes = bytes(ysfc("VOICE", {})), .format = &file_hint_x4a,
         .extension = "x4a"},
        {.name = "yamaha of another version", .bytes = bytes(ysfc("ALL", {}).replace(20, 4, "02.0")),
         .format = &file_hint_x4a, .accepted = false},
        {.name = "rx2 of size 3", .bytes = bytes("CAT " + be32(3) + "REX2HEAD"), .format = &file_hint_rx2,
         .accepted = false},
        {.name = "rx2 without HEAD", .bytes = bytes("CAT " + be32(1000) + "REX2BODY"), .format = &file_hint_rx2,
         .accepted = false},
        {.name = "real media with two headers", .bytes = bytes(std::string(".RMF\0\0\0\x12\0\0\0\0\0\0", 14) + be32(2)),
         .format = &file_hint_rm, .accepted = false},
        {.name = "vegas of size 12", .bytes = bytes("riff." + std::string(11, '\0') + le32(12)),
         .format = &file_hint_veg, .accepted = false},
    });
}

TEST(SoundUnits, WavpackWalkAtBlockEdgesAndHostileSizes) {
    // An APE tag whose size field lies across the edge of the first two blocks, and one whose
    // magic does: both are passed, then the ID3v1 tag.
    for (uint32_t first : {1012u, 1020u}) {
        SCOPED_TRACE(first);
        const std::string s = wv_block(first) + ape_tag(60) + id3v1();
        EXPECT_EQ(carved_size(&file_hint_wv, s), s.size());
    }
    // A block whose length reaches 2^32: in 32 bits the walk would stand still on it.  The
    // file claims more than the disk holds and is dropped.
    const std::string wrap = wv_block(300) + "wvpk" + le32(0xFFFFFFF8) + std::string(56, 'x');
    const Result r = carve(&file_hint_wv, in_filler(bytes(wrap)), 512);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.size, 0u);
    // A stream whose end falls exactly on a block edge.
    const std::string even = wv_block(512) + wv_block(512);
    EXPECT_EQ(carved_size(&file_hint_wv, even), 1024u);
}

} // namespace
