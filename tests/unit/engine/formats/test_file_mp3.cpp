// MPEG audio: crafted frame runs through the signature index (how many frames the header
// check chains, ID3v2 tags and their padding), the trailing tags the stream walk passes
// (ID3v1, APE, Lyrics3, embedded picture blocks) also when they span several blocks, and
// frame signatures met inside other files.
#include <gtest/gtest.h>

#include <string>

#include "carve/file_list.h"
#include "formats/file_mp3.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

// Layer III frames: MPEG-1 at 128 kbit/s and 44100 Hz is 417 bytes (418 padded), at 320
// kbit/s and 32000 Hz 1440 bytes; MPEG-2 at 80 kbit/s and 22050 Hz 261 bytes; MPEG-2.5 at
// 80 kbit/s and 11025 Hz 522 bytes.
std::string frame(unsigned char b2 = 0x90, unsigned char b1 = 0xFB) {
    const unsigned int mpeg1 = b2 == 0x92 ? 418 : b2 == 0xE8 ? 1440 : 417;
    const unsigned int length = (b1 & 0x18) == 0x18 ? mpeg1 : (b1 & 0x18) == 0x10 ? 261 : 522;
    std::string f(length, '\0');
    f[0] = '\xFF';
    f[1] = static_cast<char>(b1);
    f[2] = static_cast<char>(b2);
    return f;
}

std::string frames(int n, unsigned char b2 = 0x90, unsigned char b1 = 0xFB) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += frame(b2, b1);
    return s;
}

std::string id3(unsigned char version, unsigned char flags, uint32_t size, unsigned char revision = 0) {
    std::string h = "ID3";
    h += static_cast<char>(version);
    h += static_cast<char>(revision);
    h += static_cast<char>(flags);
    for (int shift = 21; shift >= 0; shift -= 7)
        h += static_cast<char>((size >> shift) & 0x7F);
    return h + std::string(size, 'T');
}

// What no walk takes for a frame or a tag.
const std::string garbage = std::string(3000, '\x5A');

std::string ape(uint32_t size) { return "APETAGEX" + std::string(4, '\0') + le32(size) + std::string(16 + size, 'a'); }

std::string id3v1() { return "TAG" + std::string(125, 't'); }

// A picture block: its tag ("jpg ", its length), the closing magic at length + 8 and a
// trailer at one of the four places after length + 288.
std::string picture_block(bool preamble, uint32_t value, size_t place, bool brava) {
    const uint64_t base = preamble ? 256 : 0;
    const uint64_t len = base + value;
    std::string b(len + 288 + place + (brava ? 48 : 128), 'p');
    if (preamble)
        b.replace(0, 10, std::string("18273645\0\0", 10));
    b.replace(base, 4, "jpg ");
    b.replace(base + 4, 4, le32(value));
    b.replace(len + 8, 14, std::string("\0\0\0\0" "18273645\0\0", 14));
    b.replace(len + 288 + place, brava ? 19 : 3, brava ? "Brava Software Inc." : "TAG");
    return b;
}

// One header per registered signature.
RECOGNIZER_SIGNATURES(mp3_signatures) {
    std::vector<Case> cases = {{.name = "mp3 ID3", .bytes = bytes(id3(3, 0, 64) + frames(10) + garbage),
                                .format = &file_hint_mp3, .size = 74 + 10 * 417, .signature = {0, 3}}};
    for (const unsigned char b1 : {0xFA, 0xFB, 0xF2, 0xF3, 0xE2, 0xE3}) {
        const std::string stream = frames(10, 0x90, b1);
        cases.push_back({.name = "mp3 frame " + std::to_string(b1), .bytes = bytes(stream + garbage),
                         .format = &file_hint_mp3, .size = static_cast<int64_t>(stream.size()), .signature = {0, 2}});
    }
    return cases;
}

TEST(Mp3Stream, CraftedStreams) {
    const std::string lyrics = "LYRICSBEGIN" + std::string(2000, 'l');
    const struct {
        const char *name;
        std::string bytes;
        bool accepted;
        uint64_t size; // 0: rejected
    } cases[] = {
        {"frames then garbage", frames(20) + garbage, true, 20 * 417},
        {"padded frames", frames(9, 0x92) + garbage, true, 9 * 418},
        {"a lone frame", frame() + garbage, false, 0},
        {"two frames that fill the first 2047 bytes", frames(2, 0xE8) + garbage, true, 2880},
        {"Layer I second frame", frame() + std::string("\xFF\xFE\x90\x00", 4) + frames(5) + garbage, false, 0},
        {"free-format bit rate", std::string("\xFF\xFB\x00\x00", 4) + frames(5) + garbage, false, 0},
        {"ID3v2.3 tag, padding, frames", id3(3, 0, 64) + std::string(100, '\0') + frames(10) + garbage, true,
         74 + 100 + 10 * 417},
        {"ID3v2.4 tag with a footer", id3(4, 0x10, 64) + std::string(10, 'F') + frames(10) + garbage, true,
         84 + 10 * 417},
        {"ID3v2.3 with the footer flag has none", id3(3, 0x10, 64) + frames(10) + garbage, true, 74 + 10 * 417},
        {"ID3 version 5", id3(5, 0, 64) + frames(10) + garbage, false, 0},
        {"ID3 revision 1", id3(3, 0, 64, 1) + frames(10) + garbage, false, 0},
        {"ID3v1 tag kept whole", frames(10) + id3v1() + garbage, true, 10 * 417 + 128},
        {"APE tag of 100", frames(10) + ape(100) + garbage, true, 10 * 417 + 132},
        {"APE and ID3v1", frames(10) + ape(300) + id3v1() + garbage, true, 10 * 417 + 332 + 128},
        {"Lyrics3 v2", frames(10) + lyrics + "000000LYRICS200" + id3v1() + garbage, true,
         10 * 417 + lyrics.size() + 15 + 128},
        {"Lyrics3 v1", frames(10) + lyrics + "LYRICSEND" + id3v1() + garbage, true, 10 * 417 + lyrics.size() + 9 + 128},
        {"Lyrics3: a LYRICS200 close after a LYRICSEND wins",
         frames(10) + "LYRICSBEGIN" + std::string(100, 'l') + "LYRICSEND" + std::string(200, 'm') + "LYRICS200" +
             id3v1() + garbage,
         true, 10 * 417 + 11 + 100 + 9 + 200 + 9 + 128},
        {"Lyrics3: LYRICSEND when the LYRICS200 lies beyond 4095",
         frames(10) + "LYRICSBEGIN" + std::string(100, 'l') + "LYRICSEND" + std::string(4200, 'm') + "LYRICS200" +
             garbage,
         true, 10 * 417 + 11 + 100 + 9},
        {"Lyrics3 without an end", frames(10) + "LYRICSBEGIN" + std::string(6000, 'l') + garbage, true, 10 * 417},
        {"picture block, ID3v1 trailer at the second place",
         frames(10) + picture_block(false, 100, 7936, false) + frames(3) + garbage, true,
         10 * 417 + 388 + 7936 + 128 + 3 * 417},
        {"picture block with a preamble, text trailer at the first place",
         frames(10) + picture_block(true, 500, 7868, true) + garbage, true, 10 * 417 + 256 + 500 + 288 + 7868 + 48},
        {"picture block without a trailer", frames(10) + picture_block(false, 100, 8000, false) + garbage, true,
         10 * 417},
    };
    std::vector<Case> table;
    for (const auto &c : cases)
        table.push_back({.name = c.name, .bytes = bytes(c.bytes), .format = &file_hint_mp3, .accepted = c.accepted,
                         .size = static_cast<int64_t>(c.size), .min_filesize = 287});
    run_cases(table);
}

TEST(Mp3Stream, FirstWalkEndsBefore2047) {
    // 417-byte frames: the header check chains them up to 2085, the first offset past 2046.
    RecognizerIndex index{&file_hint_mp3};
    const file_recovery_t idle = current_of(index, nullptr);
    file_recovery_t fresh{};
    ASSERT_EQ(index.header(frames(5) + garbage, 0, fresh, &idle), &file_hint_mp3);
    EXPECT_EQ(fresh.calculated_file_size, 2085u);
    // Four frames and garbage where the fifth should start: refused.
    EXPECT_EQ(index.header(frames(4) + garbage, 0, fresh, &idle), nullptr);
}

TEST(Mp3Stream, TagsAtEveryPlaceInABlock) {
    // The Lyrics3 block and the ID3v1 tag across block boundaries.
    for (size_t pad = 0; pad < 512; pad += 37) {
        const std::string song = id3(3, 0, static_cast<uint32_t>(pad)) + frames(12) + "LYRICSBEGIN" +
                                 std::string(700, 'l') + "000700LYRICS200" + id3v1();
        SCOPED_TRACE(pad);
        EXPECT_EQ(carved_size(&file_hint_mp3, song + garbage), song.size());
    }
}

TEST(Mp3Guard, FrameSignaturesInsideOtherFiles) {
    RecognizerIndex index{&file_hint_mp3, &file_hint_mkv, &file_hint_tiff, &file_hint_jpg};
    const std::string stream = frames(10) + garbage;
    file_recovery_t fresh{};
    for (const file_hint_t *inside : {&file_hint_mp3, &file_hint_mkv}) {
        file_recovery_t current = current_of(index, inside);
        EXPECT_EQ(index.header(stream, 0, fresh, &current), nullptr) << inside->extension;
    }
    file_recovery_t picture = current_of(index, &file_hint_jpg);
    EXPECT_EQ(index.header(stream, 0, fresh, &picture), &file_hint_mp3);
    // Inside a TIFF, a repeated header pattern is left to the TIFF's own file check: while
    // the data so far makes no whole TIFF, the frames belong to it.
    std::string repeated = stream;
    repeated.replace(3, 3, std::string("\xFF\xFB\x90", 3));
    file_recovery_t tiff = current_of(index, &file_hint_tiff);
    tiff.file_check = &file_check_size_min;
    tiff.calculated_file_size = 1 << 20;
    tiff.handle = tmpfile();
    ASSERT_NE(tiff.handle, nullptr);
    EXPECT_EQ(index.header(repeated, 0, fresh, &tiff), nullptr);
    tiff.calculated_file_size = 0;
    tiff.file_size = 4096;
    EXPECT_EQ(index.header(repeated, 0, fresh, &tiff), &file_hint_mp3);
    fclose(tiff.handle);
}

} // namespace
