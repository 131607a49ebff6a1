// JPEG: pictures made by cjpeg (baseline and progressive) and exiftool (an Exif date and
// thumbnail) carved back byte for byte, the thumbnail written beside the carved file, and
// crafted segments for the header walk, the guards, the data checks, the MP index and
// hostile lengths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recognizer_kit.h"
#include "formats/file_jpg.h"

using namespace recognizer_kit;

namespace {

const std::vector<uint8_t> kDqt = [] {
    std::vector<uint8_t> s = {0xFF, 0xDB, 0x00, 0x43, 0x00};
    s.resize(s.size() + 64, 1);
    return s;
}();
const std::vector<uint8_t> kSof0 = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
                                    0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
const std::vector<uint8_t> kDht = {0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
const std::vector<uint8_t> kSos = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};

Bytes cat(std::initializer_list<std::vector<uint8_t>> parts) {
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Entropy-coded data of n bytes with stuffed FF 00 and restart markers in it.
std::vector<uint8_t> scan(size_t n) {
    std::vector<uint8_t> s = filler(n, 99);
    for (size_t i = 0; i + 1 < n; i++)
        if (s[i] == 0xFF)
            s[++i] = 0x00;
    for (size_t i = 100; i + 1 < n; i += 700) {
        s[i] = 0xFF;
        s[i + 1] = 0xD0 + (i / 700) % 8;
    }
    if (n > 0 && s[n - 1] == 0xFF)
        s[n - 1] = 0x12;
    return s;
}

const std::vector<uint8_t> kSoi = {0xFF, 0xD8};
const std::vector<uint8_t> kEoi = {0xFF, 0xD9};

Bytes baseline(size_t data = 3000) { return cat({kSoi, kDqt, kSof0, kDht, kSos, scan(data), kEoi}); }

Result carve_jpg(const Bytes &picture, const file_recovery_t *current = nullptr) {
    return carve(&file_hint_jpg, in_filler(picture), 512, current);
}

TEST(JpgSamples, CjpegAndExiftoolPicturesComeBackWhole) {
    for (const char *name : {"photo-baseline.jpg", "photo-progressive.jpg", "photo-exif.jpg"}) {
        const Bytes jpg = sample(name);
        ASSERT_FALSE(jpg.empty());
        const Result r = carve_jpg(jpg);
        ASSERT_TRUE(r.accepted) << name;
        EXPECT_EQ(r.extension, "jpg");
        EXPECT_EQ(r.size, jpg.size()) << name;
        EXPECT_EQ(r.time, strcmp(name, "photo-exif.jpg") == 0 ? 1435673109 : 0) << name;
    }
}

// Runs in a folder of its own holding ".0", as the carved file's recorded name is relative.
class JpgThumbnail : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vtmv-jpg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_), 0);
        EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
    std::string dir_;
    char old_[4096];
};

TEST_F(JpgThumbnail, WrittenBesideTheCarvedFileWithItsDate) {
    const Bytes jpg = sample("photo-exif.jpg");
    const Bytes thumb = sample("thumb.jpg");
    // Without the folder the open fails (logged) and nothing else changes.
    EXPECT_EQ(carve_jpg(jpg).size, jpg.size());
    ASSERT_EQ(mkdir(".0", 0755), 0);
    EXPECT_EQ(carve_jpg(jpg).size, jpg.size());
    EXPECT_EQ(read_file(".0/t0000001.jpg"), thumb);
    struct stat st;
    ASSERT_EQ(stat(".0/t0000001.jpg", &st), 0);
    EXPECT_EQ(st.st_mtime, 1435673109);
    // Brute-force files (letter b) get none.
    EXPECT_EQ(carve(&file_hint_jpg, in_filler(jpg), 512, nullptr, ".0/b0000002").size, jpg.size());
    EXPECT_NE(access(".0/t0000002.jpg", F_OK), 0);
}

TEST(JpgHeader, WalkGuardsAndTables) {
    const Bytes dqt_start = baseline();
    // No file in progress: FF D8 FF DB is a picture; min_filesize is the SOS offset.
    Result r = carve_jpg(dqt_start);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.min_filesize, 2 + kDqt.size() + kSof0.size() + kDht.size());
    EXPECT_EQ(r.size, dqt_start.size());
    // A JPEG in progress: the same start is ignored and remembered.
    file_stat_t jpg_stat = {0, 0, &file_hint_jpg};
    file_recovery_t current = idle_record();
    current.file_stat = &jpg_stat;
    current.file_size = 100000;
    offset_skipped_header = 0;
    EXPECT_FALSE(carve_jpg(dqt_start, &current).accepted);
    EXPECT_EQ(offset_skipped_header, 512u);
    header_ignored(nullptr);

    // Segments that end before 512 bytes without an SOS: refused; spanning 512 bytes
    // and a block: accepted without an SOS in view.
    Bytes short_walk = cat({kSoi, kDqt});
    short_walk.resize(300, 0x00);
    EXPECT_FALSE(carve_jpg(short_walk).accepted);
    std::vector<uint8_t> com = {0xFF, 0xFE, 0x02, 0x40, 'h', 'i'};
    com.resize(0x240 + 2, 'x');
    EXPECT_TRUE(carve_jpg(cat({kSoi, com, kDqt, std::vector<uint8_t>(8, 0)})).accepted);

    // Unsound Huffman tables refuse the candidate.
    for (int fault = 0; fault < 3; fault++) {
        std::vector<uint8_t> dht = kDht;
        if (fault == 0)
            dht[4] = 0x20;
        if (fault == 1)
            dht[4] = 0x04;
        if (fault == 2) {
            dht = {0xFF, 0xC4, 0x01, 0x13, 0x00, 255, 1};
            dht.resize(0x113 + 2, 0);
        }
        EXPECT_FALSE(carve_jpg(cat({kSoi, kDqt, kSof0, dht, kSos, scan(100), kEoi})).accepted) << fault;
    }
}

TEST(JpgData, FrameChecksScanDataAndProgressiveScans) {
    // SOF0 faults stop the data check; without its end the picture is rejected.
    for (int fault = 0; fault < 4; fault++) {
        std::vector<uint8_t> sof = kSof0;
        if (fault == 0)
            sof[4] = 12;                    // precision
        if (fault == 1)
            sof[7] = sof[8] = 0;            // width
        if (fault == 2)
            sof[9] = 0;                     // components
        if (fault == 3) {
            sof[3] = 16;                    // length 3n + 7
            sof.pop_back();
        }
        const Result r = carve_jpg(cat({kSoi, kDqt, sof, kDht, kSos, scan(2000), kEoi}));
        ASSERT_TRUE(r.accepted) << fault;
        EXPECT_EQ(r.last, DC_STOP) << fault;
        EXPECT_EQ(r.size, 0u) << fault;
    }
    // Several scans with tables between them: the picture ends at its EOI.
    const Bytes progressive = cat({kSoi, kDqt, kSof0, kDht, kSos, scan(1500), kDht, kSos, scan(2500), kSos,
                                   scan(700), kEoi});
    EXPECT_EQ(carve_jpg(progressive).size, progressive.size());
    // A foreign marker inside the scan data ends the file where it stands: rejected.
    Bytes foreign = baseline(3000);
    foreign[foreign.size() - 1000] = 0xFF;
    foreign[foreign.size() - 999] = 0x01;
    const Result bad = carve_jpg(foreign);
    EXPECT_EQ(bad.size, 0u);
    EXPECT_EQ(bad.offset_error, foreign.size() - 999);
}

// The scan's markers are found wherever they fall against the 512-byte blocks the data
// check is handed, the two bytes of one in two blocks included: the end of the picture,
// a restart marker and a foreign marker, each at every place around two block ends.
TEST(JpgData, ScanMarkersAcrossBlockEnds) {
    const size_t head = cat({kSoi, kDqt, kSof0, kDht, kSos}).size();
    for (size_t ff = 1020; ff < 1029; ff++) {
        const Bytes ends = cat({kSoi, kDqt, kSof0, kDht, kSos, scan(ff - head), kEoi});
        ASSERT_EQ(ends.size(), ff + 2);
        EXPECT_EQ(carve_jpg(ends).size, ends.size()) << ff;
    }
    for (size_t ff = 1532; ff < 1541; ff++) {
        for (const uint8_t marker : {uint8_t(0xD3), uint8_t(0x01), uint8_t(0xFF)}) {
            Bytes picture = baseline(3000);
            picture[ff - 1] = 0x11;
            picture[ff] = 0xFF;
            picture[ff + 1] = marker;
            picture[ff + 2] = 0x22;
            const Result r = carve_jpg(picture);
            if (marker == 0xD3) {
                EXPECT_EQ(r.size, picture.size()) << ff;
            } else {
                EXPECT_EQ(r.size, 0u) << ff << " " << int(marker);
                EXPECT_EQ(r.offset_error, ff + 1) << ff << " " << int(marker);
            }
        }
    }
}

TEST(JpgHostile, LengthsPastTheBufferEndCleanly) {
    // An APP1 announcing 65535 bytes at the very end of the 64 KiB view, with a TIFF
    // header whose offsets point anywhere.
    Bytes app1 = {0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F};
    Bytes lead = cat({kSoi, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}});
    std::vector<uint8_t> com = {0xFF, 0xFE, 0xFF, 0xF0};
    com.resize(0xFFF0 + 2, 'c');
    const Bytes hostile = cat({lead, com, app1});
    const Result r = carve(&file_hint_jpg, hostile, 0);
    EXPECT_EQ(r.size, 0u);
    // A file that ends inside a segment: rejected at the end of what was read.
    Bytes cut = baseline(100);
    cut.resize(2 + kDqt.size() + 10);
    const Result c = carve(&file_hint_jpg, cut, 0);
    EXPECT_EQ(c.size, 0u);
    // A scan header whose length runs past everything carved: not whole, and never kept
    // longer than the bytes there are.
    const Bytes long_sos = cat({kSoi, kDqt, kSof0, kDht, {0xFF, 0xDA, 0xE6, 0x02, 0x03}, scan(3000)});
    const Result s = carve(&file_hint_jpg, long_sos, 0);
    EXPECT_EQ(s.size, 0u);
    EXPECT_LE(s.offset_error, (long_sos.size() + 511) / 512 * 512);
    // DHT counts read at the end of the window.
    Bytes tail = cat({kSoi, kDqt});
    tail.resize(65536 - 6, 0);
    for (size_t i = 2 + kDqt.size(); i + 4 < tail.size(); i += 4) {
        tail[i] = 0xFF;
        tail[i + 1] = 0xFE;
        tail[i + 2] = 0x00;
        tail[i + 3] = 0x02;
    }
    const Bytes dht_tail = cat({tail, {0xFF, 0xC4, 0x00, 0x30, 0x00, 0x01}});
    (void)carve(&file_hint_jpg, dht_tail, 0);
    EXPECT_EQ(jpg_check_dht(dht_tail.data(), static_cast<unsigned int>(dht_tail.size()), dht_tail.size() - 6, 0x32), 0);
}

// The MP index of an APP2 segment for two pictures, the second at `second` (file offset).
std::vector<uint8_t> mpf_segment(uint32_t first_size, uint32_t second_size, uint32_t second) {
    Writer w;
    w.bytes(0, {0xFF, 0xE2}).be16(2, 0).str(4, "MPF").u8(7, 0);
    const size_t h = 8; // the MP header; file offset 2 + 8 in the picture
    w.str(h, "MM").be16(h + 2, 42).be32(h + 4, 8);
    const size_t ifd = h + 8;
    w.be16(ifd, 3);
    w.be16(ifd + 2, 0xB000).be16(ifd + 4, 7).be32(ifd + 6, 4).str(ifd + 10, "0100");
    w.be16(ifd + 14, 0xB001).be16(ifd + 16, 4).be32(ifd + 18, 1).be32(ifd + 22, 2);
    w.be16(ifd + 26, 0xB002).be16(ifd + 28, 7).be32(ifd + 30, 32).be32(ifd + 34, 50);
    w.be32(ifd + 38, 0);
    w.be32(h + 50 + 4, first_size).be32(h + 50 + 8, 0);
    w.be32(h + 66 + 4, second_size).be32(h + 66 + 8, second - 10);
    w.need(h + 82 + 16); // room for the attribute IFD that follows the index

    w.be16(2, static_cast<uint16_t>(w.b.size() - 2));
    return w.b;
}

TEST(JpgMpo, TwoPicturesSizedByTheirIndex) {
    const Bytes second = baseline(5000);
    Bytes first = cat({kSoi, mpf_segment(0, 0, 0), kDqt, kSof0, kDht, kSos, scan(4000), kEoi});
    const std::vector<uint8_t> seg = mpf_segment(static_cast<uint32_t>(first.size()), static_cast<uint32_t>(second.size()),
                                                 static_cast<uint32_t>(first.size()));
    std::copy(seg.begin(), seg.end(), first.begin() + 2);
    const Bytes mpo = cat({first, second});
    const Result r = carve_jpg(mpo);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.size, mpo.size());
    // An index whose second picture ends past what was carved: rejected.
    Bytes cut(mpo.begin(), mpo.end() - 3000);
    EXPECT_EQ(carve(&file_hint_jpg, cut, 0).size, 0u);
    // check_mpo on an index with no pictures.
    const std::vector<uint8_t> none = mpf_segment(0, 0, 0);
    std::vector<uint8_t> zero = none;
    zero[8 + 8 + 2 + 12 + 8 + 3] = 0; // NumberOfImages
    EXPECT_EQ(check_mpo_be(zero.data() + 8, 10, zero.size() - 8), 0u);
}

TEST(JpgFileCheck, EmbeddedStartAtABlockBoundaryRejects) {
    // A second picture start inside a comment segment that covers a block boundary: the
    // data check passes over it, the file check rejects the file at the boundary.
    std::vector<uint8_t> com = {0xFF, 0xFE, 0x10, 0x00};
    com.resize(0x1000 + 2, 'c');
    Bytes jpg = cat({kSoi, com, kDqt, kSof0, kDht, kSos, scan(3000), kEoi});
    const uint8_t app12[4] = {0xFF, 0xD8, 0xFF, 0xEC};
    memcpy(jpg.data() + 2048, app12, 4);
    const Result r = carve_jpg(jpg);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.offset_error, 2048u);
    // An XMP APP1 there does not.
    const uint8_t xmp[] = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a',
                           'd', 'o', 'b', 'e', '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/'};
    memcpy(jpg.data() + 2048, xmp, sizeof(xmp));
    EXPECT_EQ(carve_jpg(jpg).size, jpg.size());
    EXPECT_STREQ(mv_jpeg_version(), "none");
}

} // namespace
