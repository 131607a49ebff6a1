// The QuickTime, MPEG audio and RIFF recognisers in a real search: the samples that the
// Debian tools make, between random filler on one image, come back with their extension and
// bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "carvekit.h"
#include "fixtures.h"
#include "media_case.h"

namespace {

// The folder of the media samples, made once (under a lock, as tests run in parallel) by
// tests/fixtures/media/make_media.sh into the fixture folder.
std::string media_dir() {
    std::string base = fixtures_dir();
    if (base.empty())
        base = "/tmp";
    const std::string dir = base + "/media";
    const std::string stamp = dir + "/.made";
    const int lock = open((base + "/media.lock").c_str(), O_CREAT | O_RDWR, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    if (access(stamp.c_str(), F_OK) != 0) {
        const char *source = getenv("VTMV_SOURCE_DIR");
        const std::string command = "bash '" + std::string(source != nullptr ? source : ".") +
                                    "/tests/fixtures/media/make_media.sh' '" + dir + "' >/dev/null 2>&1 && touch '" +
                                    stamp + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "making the media samples failed: " << command;
    }
    if (lock >= 0)
        close(lock);
    return dir;
}

std::vector<uint8_t> media_sample(const std::string &name) {
    std::ifstream in(media_dir() + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MediaSearch, SamplesBetweenRandomFillerComeBack) {
    const struct {
        const char *name, *extension;
        bool exact; // false: the format has no end of its own and runs to the next header
    } samples[] = {
        {"movie.mp4", "mp4", true},       {"movie.mov", "mov", true},          {"movie.3gp", "3gp", true},
        {"movie.3g2", "3g2", true},       {"song.m4a", "m4p", true},           {"picture.jp2", "jp2", false},
        {"movie.avi", "avi", true},       {"tone-ffmpeg.wav", "wav", true},    {"tone-sox.wav", "wav", true},
        {"tone-python.wav", "wav", true}, {"song-ffmpeg.mp3", "mp3", true},    {"song-lame.mp3", "mp3", true},
        {"song-lame-tags.mp3", "mp3", true},
        // Form "WEBP" is none of the listed RIFF forms.
        {"picture.webp", "avi", true},
    };
    struct Placed {
        std::string name, extension;
        uint64_t offset;
        std::vector<uint8_t> bytes;
        bool exact;
    };
    std::vector<Placed> placed;
    std::vector<carvekit_piece> pieces;
    uint64_t at = 0x8000;
    for (const auto &s : samples) {
        Placed p{s.name, s.extension, at, media_sample(s.name), s.exact};
        ASSERT_FALSE(p.bytes.empty()) << s.name;
        pieces.push_back({at, p.bytes});
        at = (at + p.bytes.size() + 511) / 512 * 512 + 0x3000; // 12 KiB of filler between
        placed.push_back(p);
    }
    const std::vector<uint8_t> image = carvekit_image(at + 0x10000, pieces);
    std::vector<int> formats;
    for (const char *extension : {"mov", "mp3", "riff", "jpg", "png"}) {
        const int number = carvekit_format(extension);
        ASSERT_GE(number, 0) << extension;
        formats.push_back(number);
    }
    const carvekit_result r = carvekit_search(image, formats);
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files)
        found[f.offset] = &f;
    EXPECT_EQ(r.files.size(), placed.size());
    for (size_t k = 0; k < placed.size(); k++) {
        const Placed &p = placed[k];
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(found.count(p.offset)) << "not found at " << p.offset;
        const carvekit_found &f = *found[p.offset];
        EXPECT_EQ(f.extension, p.extension);
        if (p.exact) {
            EXPECT_EQ(f.size, p.bytes.size());
            EXPECT_TRUE(f.bytes == p.bytes);
        } else {
            ASSERT_GE(f.bytes.size(), p.bytes.size());
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), f.bytes.begin()));
            ASSERT_LT(k + 1, placed.size());
            EXPECT_EQ(f.offset + f.size, placed[k + 1].offset);
        }
    }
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
