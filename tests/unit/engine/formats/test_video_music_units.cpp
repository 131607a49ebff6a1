// DIF video, Flash video, FLAC, GSM speech, trackers, DVD information files, RT60 recorder
// files and music notation: crafted headers and streams through the signature index, the
// frame, tag and record walks and the size checks, and headers met inside a file in progress.
#include <gtest/gtest.h>

#include <string>

#include "carve/file_list.h"
#include "formats/file_dv.h"
#include "formats/file_flv.h"
#include "formats/file_idx.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

// One DIF frame: 80-byte blocks whose byte 1 carries the sequence bits (low four bits 7, or
// `odd` in the block at odd_block), the header block in front.
std::string dv_frame(bool pal, size_t odd_block = SIZE_MAX, unsigned char odd = 0x06) {
    const size_t size = pal ? 144000 : 120000;
    std::string f(size, '\0');
    for (size_t b = 0; b < size; b += 80)
        f[b + 1] = b / 80 == odd_block ? static_cast<char>(odd) : '\x07';
    f[0] = '\x1F';
    f[3] = pal ? '\xBF' : '\x3F';
    f[5] = f[6] = f[7] = '\x78';
    return f;
}

std::string dv_frames(bool pal, int n) {
    std::string s;
    for (int k = 0; k < n; k++)
        s += dv_frame(pal);
    return s;
}

std::string be24(uint32_t v) { return be32(v).substr(1); }

// A Flash video header (audio and video) and tags of the given types and data sizes; each
// tag after the size of the one before; fix is added to the size written before tag fix_at.
std::string flv(const std::vector<std::pair<int, uint32_t>> &tags, size_t fix_at = SIZE_MAX, int fix = 0) {
    std::string s = std::string("FLV\x01\x05", 5) + be32(9);
    uint32_t prev = 0;
    for (size_t k = 0; k < tags.size(); k++) {
        s += be32(prev + (k == fix_at ? fix : 0));
        s += static_cast<char>(tags[k].first);
        s += be24(tags[k].second) + be24(40 * k) + '\0' + be24(0);
        s += std::string(tags[k].second, static_cast<char>('a' + k));
        prev = tags[k].second + 11;
    }
    return s + be32(prev);
}

std::string gsm_frames(int n) {
    std::string s;
    for (int k = 0; k < n; k++)
        s += static_cast<char>(0xD0 + k % 16) + std::string(32, static_cast<char>(k));
    return s;
}

// Index records: "RT60" at 0 and again at 24 of every 48 bytes.
std::string rt60_records(int n) {
    std::string s;
    for (int k = 0; k < n; k++)
        s += "RT60" + std::string(20, static_cast<char>('0' + k)) + "RT60" + std::string(20, static_cast<char>('a' + k));
    return s;
}

const std::string gp5_footer = std::string("\0\0\0\x01\0\0\0\x40\0\0\0\0\0", 13);

std::string gp(char version) {
    return std::string("\x18") + "FICHIER GUITAR PRO v" + version + ".00" + std::string(200, 'n') + gp5_footer +
           std::string(40, 'x');
}

std::string flp(uint32_t len2) {
    return std::string("FLhd\x06\0\0\0\0\0\x01\0\x60\0", 14) + "FLdt" + le32(len2);
}

std::string ifo(const char *name, uint32_t last_sector) {
    return name + std::string(16, '\0') + be32(last_sector) + std::string(100, '\0');
}

RECOGNIZER_SIGNATURES(video_music_signatures) {
    std::vector<Case> cases = {
        {.name = "dv", .bytes = bytes(dv_frames(true, 2)), .format = &file_hint_dv, .size = 288000,
         .signature = {0, 3}},
        {.name = "flv", .bytes = bytes(flv({{18, 30}, {9, 100}})), .format = &file_hint_flv,
         .size = 9 + 4 + 41 + 4 + 111 + 4, .signature = {0, 4}},
        {.name = "flac", .bytes = bytes("fLaC" + std::string("\x00\x00\x00\x22", 4) + std::string(34, 's')),
         .format = &file_hint_flac, .size = CARVED, .min_filesize = 38, .signature = {0, 5}},
        {.name = "flac, last metadata block",
         .bytes = bytes("fLaC" + std::string("\x80\x00\x00\x22", 4) + std::string(34, 's')),
         .format = &file_hint_flac, .min_filesize = 38, .signature = {0, 5}},
        {.name = "impulse tracker", .bytes = bytes("IMPM" + std::string(100, '\0')), .format = &file_hint_it,
         .size = CARVED, .signature = {0, 4}},
        {.name = "ifo, manager", .bytes = bytes(ifo("DVDVIDEO-VMG", 10)), .format = &file_hint_ifo, .size = 22528,
         .signature = {0, 12}},
        {.name = "ifo, title set", .bytes = bytes(ifo("DVDVIDEO-VTS", 0)), .format = &file_hint_ifo, .size = 2048,
         .signature = {0, 12}},
        {.name = "rt60 video", .bytes = bytes("RT60" + std::string(4, '\0') + "XVID" + std::string(20, 'v')),
         .format = &file_hint_dvr, .size = CARVED, .min_filesize = 16, .signature = {0, 4}},
        {.name = "rt60 index", .bytes = bytes(rt60_records(5) + std::string(48, '\0')), .format = &file_hint_idx,
         .size = 512, .min_filesize = 48, .signature = {0, 4}},
        {.name = "fruity loops", .bytes = bytes(flp(100) + std::string(100, 'd')), .format = &file_hint_flp,
         .size = 122, .signature = {0, 8}},
        {.name = "apple logic",
         .bytes = bytes(std::string("\x01\x01\0\0\x28\0\0\0", 8) + std::string(8, '\0') + "TBOS" + "Piano"),
         .format = &file_hint_exs, .size = CARVED, .signature = {0, 8}},
        {.name = "final cut pro", .bytes = bytes("\xA2KeyG" + std::string(20, 'k')), .format = &file_hint_fcp,
         .size = CARVED, .signature = {0, 5}},
        {.name = "guitar pro 5", .bytes = bytes(gp('5')), .format = &file_hint_gp5,
         .size = static_cast<int64_t>(gp('5').size() - 40), .signature = {0, 21}},
        {.name = "guitar pro 6",
         .bytes = bytes("BCFZ" + std::string(4, '\0') + std::string("\x68\x48\x68\xCD\x4C\x00\x01\x80", 8)),
         .format = &file_hint_gpx, .size = CARVED, .signature = {0, 4}},
    };
    // GSM registers each of the sixteen first bytes of a frame.
    for (int k = 0; k < 16; k++) {
        std::string frames = gsm_frames(20);
        frames[0] = static_cast<char>(0xD0 + k);
        cases.push_back({.name = "gsm " + std::to_string(k), .bytes = bytes(frames + '\0'), .format = &file_hint_gsm,
                         .size = 660, .min_filesize = 33, .signature = {0, 1}});
    }
    return cases;
}

TEST(VideoMusicUnits, Headers) {
    reset_flv_state();
    std::string dv_bad = dv_frames(true, 1);
    dv_bad[6] = '\x79';
    std::string flv_flags = flv({{9, 10}});
    flv_flags[4] = '\x08';
    std::string flv_offset = flv({{9, 10}});
    flv_offset[8] = '\x08';
    const std::string flv_tags = flv({{18, 30}, {8, 60}, {9, 100}, {9, 20}});
    run_cases({
        {.name = "dv, a bad frame header", .bytes = bytes(dv_bad), .format = &file_hint_dv, .accepted = false},
        {.name = "dv inside a dv stream", .bytes = bytes(dv_frames(true, 2)), .format = &file_hint_dv,
         .accepted = false, .current = &file_hint_dv},
        {.name = "flv with type flags outside audio and video", .bytes = bytes(flv_flags), .format = &file_hint_flv,
         .accepted = false},
        {.name = "flv whose header ends at 8", .bytes = bytes(flv_offset), .format = &file_hint_flv,
         .accepted = false},
        {.name = "flv, four tags", .bytes = bytes(flv_tags), .format = &file_hint_flv,
         .size = static_cast<int64_t>(flv_tags.size())},
        {.name = "flv whose third tag follows a wrong size", .bytes = bytes(flv({{18, 30}, {8, 60}, {9, 100}}, 2, 1)),
         .format = &file_hint_flv, .size = 0},
        {.name = "impulse tracker with a reserved field set",
         .bytes = bytes("IMPM" + std::string(54, '\0') + "\x01" + std::string(10, '\0')), .format = &file_hint_it,
         .accepted = false},
        {.name = "rt60 video without XVID", .bytes = bytes("RT60" + std::string(4, '\0') + "DIVX"),
         .format = &file_hint_dvr, .accepted = false},
        {.name = "rt60 video inside a video", .bytes = bytes("RT60" + std::string(4, '\0') + "XVID"),
         .format = &file_hint_dvr, .accepted = false, .current = &file_hint_dvr},
        {.name = "rt60 index without its second RT60", .bytes = bytes(rt60_records(2).replace(24, 4, "RT61")),
         .format = &file_hint_idx, .accepted = false},
        {.name = "fruity loops without data", .bytes = bytes(flp(0)), .format = &file_hint_flp, .accepted = false},
        {.name = "fruity loops without its data chunk", .bytes = bytes(std::string("FLhd\x06\0\0\0", 8) + "FLxx"),
         .format = &file_hint_flp, .accepted = false},
        {.name = "apple logic without TBOS", .bytes = bytes(std::string("\x01\x01\0\0\x28\0\0\0", 8) + "TBOX"),
         .format = &file_hint_exs, .accepted = false},
        {.name = "guitar pro 4", .bytes = bytes(gp('4')), .format = &file_hint_gp5, .extension = "gp4",
         .size = CARVED},
        {.name = "guitar pro 3", .bytes = bytes(gp('3')), .format = &file_hint_gp5, .accepted = false},
        {.name = "guitar pro 6 with a wrong marker", .bytes = bytes("BCFZ" + std::string(12, '\x68')),
         .format = &file_hint_gpx, .accepted = false},
        {.name = "gsm with a bad frame in the block", .bytes = bytes(gsm_frames(10) + "\x11" + gsm_frames(10)),
         .format = &file_hint_gsm, .accepted = false},
        {.name = "gsm inside a gsm stream", .bytes = bytes(gsm_frames(20)), .format = &file_hint_gsm,
         .accepted = false, .current = &file_hint_gsm},
    });
}

TEST(VideoMusicUnits, DvIsCutToWholeFramesOfOneSequence) {
    // 10.5 NTSC frames: the half frame is dropped.
    const std::string ntsc = dv_frames(false, 10) + dv_frame(false).substr(0, 60000);
    EXPECT_EQ(carved_size(&file_hint_dv, ntsc), 1200000u);
    // The third PAL frame holds a block of another sequence: the file ends before it.
    const std::string pal = dv_frames(true, 2) + dv_frame(true, 700) + dv_frames(true, 1);
    EXPECT_EQ(carved_size(&file_hint_dv, pal), 288000u);
}

TEST(VideoMusicUnits, FlvEndsAtATagItCannotTake) {
    reset_flv_state();
    // A tag of type 0x48 after two good ones: the file ends after the size that precedes it.
    const std::string two = flv({{18, 30}, {9, 700}});
    std::string next = flv({{18, 30}, {9, 700}, {0x48, 50}});
    EXPECT_EQ(carved_size(&file_hint_flv, next), two.size());
    // A tag with a stream id also ends it, wherever the tag lies in the blocks.
    next = flv({{18, 30}, {9, 700}, {9, 50}});
    next[two.size() + 10] = '\x01';
    EXPECT_EQ(carved_size(&file_hint_flv, next), two.size());
}

TEST(VideoMusicUnits, GsmAndIndexHeadersOutsideTheirRules) {
    const RecognizerIndex index({&file_hint_gsm, &file_hint_idx});
    const std::string frames = gsm_frames(20);
    // With 64-byte blocks only two frames begin in the block: too few.
    file_recovery_t fresh = idle_record();
    fresh.blocksize = 64;
    EXPECT_EQ(index.lookup(reinterpret_cast<const unsigned char *>(frames.data()), frames.size(), fresh), nullptr);
    fresh = idle_record();
    fresh.blocksize = 128;
    EXPECT_NE(index.lookup(reinterpret_cast<const unsigned char *>(frames.data()), frames.size(), fresh), nullptr);
    // A record that begins an index is the next record of an index in progress.
    const std::string records = rt60_records(3);
    file_recovery_t current = current_of(index, &file_hint_idx);
    current.data_check = &data_check_idx;
    fresh = idle_record();
    EXPECT_EQ(index.lookup(reinterpret_cast<const unsigned char *>(records.data()), records.size(), fresh, &current),
              nullptr);
}

} // namespace
