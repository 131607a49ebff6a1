// The QuickTime, MPEG audio and RIFF recognisers in a real search: the samples that the
// Debian tools make, between random filler on one image, come back with their extension and
// bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_case.h"
#include "sample_search.h"

namespace {

TEST(MediaSearch, SamplesBetweenRandomFillerComeBack) {
    expect_samples_found("media",
                         {
                             {"movie.mp4", "mp4"},
                             {"movie.mov", "mov"},
                             {"movie.3gp", "3gp"},
                             {"movie.3g2", "3g2"},
                             {"song.m4a", "m4p"},
                             {"picture.jp2", "jp2", false},
                             {"movie.avi", "avi"},
                             {"tone-ffmpeg.wav", "wav"},
                             {"tone-sox.wav", "wav"},
                             {"tone-python.wav", "wav"},
                             {"song-ffmpeg.mp3", "mp3"},
                             {"song-lame.mp3", "mp3"},
                             {"song-lame-tags.mp3", "mp3"},
                             {"picture.webp", "webp"},
                             // Written to a pipe without a RIFF size: kept up to the next header.
                             {"tone-pipe.wav", "wav", false},
                             {"movie-pipe.avi", "avi", false},
                             // Fragmented, as written to a pipe or by a recorder.
                             {"movie-frag.mp4", "mp4"},
                             {"movie-sidx.mp4", "mp4"},
                             {"song-frag.m4a", "m4p"},
                             {"movie-dash.mp4", "mov"}, // its brand "iso5" is none of the listed
                         },
                         {"mov", "mp3", "riff", "jpg", "png"});
}

TEST(MediaSearch, HostileFilesEndCleanly) {
    using media_case::be32;
    using media_case::le32;
    // A movie whose second free atom has a 64-bit size that brings the chain back to the
    // first: it ends after the first free atom.
    const std::string movie = be32(20) + "ftypisom" + std::string(8, '\0') + be32(16) + "free" + std::string(8, 'f') +
                              be32(1) + "free" + be32(0xFFFFFFFF) + be32(0xFFFFFFF0);
    // An AVI whose lists nest twelve deep, the innermost claiming a megabyte: lists that deep
    // are not walked, so it is kept at its RIFF size.
    std::string lists = "LIST" + le32(1 << 20) + "deep" + "data" + le32(100000) + std::string(200, 'd');
    for (int k = 1; k < 12; k++)
        lists = "LIST" + le32(4 + lists.size()) + "nest" + lists;
    const std::string avi = "RIFF" + le32(4 + lists.size()) + "AVI " + lists;
    const std::vector<uint8_t> movie_bytes(movie.begin(), movie.end()), avi_bytes(avi.begin(), avi.end());
    const std::vector<uint8_t> image = carvekit_image(0x40000, {{0x8000, movie_bytes}, {0x20000, avi_bytes}});
    const carvekit_result r = carvekit_search(image, {carvekit_format("mov"), carvekit_format("riff")});
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].offset, 0x8000u);
    EXPECT_EQ(r.files[0].extension, "mp4");
    EXPECT_EQ(r.files[0].size, 36u);
    EXPECT_EQ(r.files[1].offset, 0x20000u);
    EXPECT_EQ(r.files[1].extension, "avi");
    EXPECT_TRUE(r.files[1].bytes == avi_bytes);
}

} // namespace
