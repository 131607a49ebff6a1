// Seams in a picture's coded data, through the candidate check: pictures made here by cjpeg,
// jpegtran and ImageMagick (plasma with noise, two of each setting, the same tables) vouch
// whole; a cluster of one replaced by the same cluster of the other, by zeros or by text,
// wherever djpeg -strict still decodes the result without a warning (so that the decode
// alone would vouch for it), is refused: in baseline files and in a PDF's DCT picture by the
// step of the DC values from the seam on, in progressive ones by what the refinement scans
// do to the coefficients they refine. The reproducers of a baseline photo holding another's
// cluster and of a progressive one with zeros in its last scan are refused as they stand.
//
// A picture with a restart marker every row is watched too (the step ends at the row's end),
// and whole pictures whose rows each hold a stripe (ripples) vouch: the boundaries are
// judged by the blocks' edges, not their DC values alone (in a progressive picture, a DC
// scan's step is held until the component's first AC scan gives the edges).
//
// What the watch cannot see, and these tests therefore bound rather than forbid: a seam
// whose foreign bytes span more than about one row of MCUs (the rows beside the step are
// then foreign too), one within the first or last row or next to a row's ends, one whose
// step is lost in the picture's own texture, and text in a refinement scan.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "carve/candidate_check.h"
#include "fixtures.h"
#include "formats/recognizer_kit.h"

namespace jpeg_seams_test {

using recognizer_kit::Bytes;

const size_t CLUSTER = 4096;

// One folder a process for the pictures the tools make (tens of megabytes); it goes when
// the process ends.
struct work_folder {
    const std::string path = ::testing::TempDir() + "/jpeg-seams-" + std::to_string(getpid());
    work_folder() { std::system(("mkdir -p '" + path + "'").c_str()); }
    ~work_folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string work_dir() {
    static const work_folder folder;
    return folder.path;
}

// The file that command, run in the work folder, writes there as name.
Bytes made(const std::string &command, const std::string &name) {
    const std::string line = "cd '" + work_dir() + "' && " + command;
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return recognizer_kit::read_file(work_dir() + "/" + name);
}

// Two natural-looking pictures of the same size (plasma, a little blurred, with noise).
void pictures() {
    static bool done = false;
    if (done)
        return;
    for (int seed : {1, 2})
        made("convert -seed " + std::to_string(seed) +
                 " -size 1600x1200 plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian p" + std::to_string(seed) +
                 ".ppm",
             "p" + std::to_string(seed) + ".ppm");
    done = true;
}

// Picture seed (1 or 2) coded by encoder, a command from p<seed>.ppm on its standard input.
Bytes coded(const std::string &encoder, const int seed) {
    pictures();
    static int made_so_far = 0;
    const std::string out = "coded-" + std::to_string(++made_so_far) + ".jpg";
    return made("(" + encoder + ") < p" + std::to_string(seed) + ".ppm > " + out, out);
}

bool accepts(const Bytes &bytes) {
    const std::string path = work_dir() + "/candidate";
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    const int fd = open(path.c_str(), O_RDONLY);
    const bool ok = carve_candidate_accepts_file(nullptr, bytes.size(), fd);
    close(fd);
    return ok;
}

// Whether libjpeg's own tool decodes the file without a warning.
bool strict_decodes(const Bytes &bytes) {
    const std::string path = work_dir() + "/strict.jpg";
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return std::system(("djpeg -strict -scale 1/8 '" + path + "' > /dev/null 2>&1").c_str()) == 0;
}

struct scan {
    size_t from, to; // its coded data
    bool refinement;
};

// The scans of a JPEG.
std::vector<scan> scans_of(const Bytes &j) {
    std::vector<scan> out;
    for (size_t p = 2; p + 4 <= j.size();) {
        const unsigned char m = j[p + 1];
        if (m == 0xD9)
            break;
        const size_t length = (size_t)j[p + 2] << 8 | j[p + 3];
        if (m != 0xDA) {
            p += 2 + length;
            continue;
        }
        const size_t header = p + 4, ns = j[header];
        const bool refinement = (j[header + 1 + 2 * ns + 2] >> 4) != 0;
        size_t q = p + 2 + length;
        while (q + 1 < j.size() && !(j[q] == 0xFF && j[q + 1] != 0 && (j[q + 1] < 0xD0 || j[q + 1] > 0xD7)))
            q++;
        out.push_back({p + 2 + length, q, refinement});
        p = q;
    }
    return out;
}

// Every every-th cluster (at a multiple of CLUSTER) wholly inside the coded data of the
// JPEG's scans (only its refinement scans when refinements), replaced by the same bytes of
// piece(at).
template <class Piece>
std::vector<Bytes> splices(const Bytes &own, const bool refinements, Piece piece, const size_t every = 1) {
    std::vector<Bytes> out;
    for (const scan &s : scans_of(own)) {
        if (refinements && !s.refinement)
            continue;
        for (size_t at = (s.from + CLUSTER - 1) / CLUSTER * CLUSTER; at + CLUSTER <= s.to; at += every * CLUSTER) {
            const Bytes p = piece(at);
            if (p.size() < CLUSTER || std::equal(p.begin(), p.begin() + CLUSTER, own.begin() + at))
                continue;
            Bytes b = own;
            std::copy(p.begin(), p.begin() + CLUSTER, b.begin() + at);
            out.push_back(b);
        }
    }
    return out;
}

// Of the splices, how many djpeg -strict decodes (the decode alone would vouch for them),
// and how many of those the check refuses.
struct tally {
    size_t decoding = 0, refused = 0;
    void add(const std::vector<Bytes> &spliced) {
        for (const Bytes &b : spliced)
            if (strict_decodes(b)) {
                decoding++;
                refused += accepts(b) ? 0 : 1;
            }
    }
};

Bytes same_cluster_of(const Bytes &other, const size_t at) {
    return Bytes(other.begin() + std::min(at, other.size()), other.begin() + std::min(at + CLUSTER, other.size()));
}

struct setting {
    const char *name;
    std::string encoder;
};

TEST(JpegSeams, TheReproducersAreRefusedAsTheyStand) {
    for (const char *name : {"same-kind/s13-baseline-other-jpeg.jpg", "same-kind/s1-prog-refine-zeros.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes jpeg = committed_image(name);
        ASSERT_FALSE(jpeg.empty());
        ASSERT_TRUE(strict_decodes(jpeg));
        EXPECT_FALSE(accepts(jpeg));
    }
}

TEST(JpegSeams, AnotherPhotosClusterInABaselinePictureIsRefusedAndWholePicturesVouch) {
    const std::vector<setting> settings = {
        {"cjpeg q75 4:2:0", "cjpeg -quality 75 -sample 2x2"},
        {"cjpeg q90 4:2:2", "cjpeg -quality 90 -sample 2x1"},
        {"cjpeg q95 4:4:4", "cjpeg -quality 95 -sample 1x1"},
        {"cjpeg q90 grey", "cjpeg -quality 90 -grayscale"},
        // A restart interval longer than two rows of MCUs.
        {"cjpeg q85 restart every 3 rows", "cjpeg -quality 85 -restart 3"},
        {"convert q85", "convert ppm:- -quality 85 jpg:-"},
    };
    tally t;
    for (const setting &s : settings) {
        SCOPED_TRACE(s.name);
        const Bytes own = coded(s.encoder, 1), other = coded(s.encoder, 2);
        ASSERT_GT(own.size(), 20 * CLUSTER);
        EXPECT_TRUE(accepts(own));
        EXPECT_TRUE(accepts(other));
        t.add(splices(own, false, [&](size_t at) { return same_cluster_of(other, at); }));
    }
    // Some one in seventeen decode without a warning; the watch refuses most of them (see
    // the head of this file for what it cannot see).
    EXPECT_GT(t.decoding, 10u);
    EXPECT_GE(t.refused * 4, t.decoding * 3) << t.refused << " of " << t.decoding;
}

TEST(JpegSeams, ForeignBytesInAProgressiveRefinementScanAreRefused) {
    const std::vector<setting> settings = {
        {"cjpeg q75 4:2:0 progressive", "cjpeg -quality 75 -sample 2x2 -progressive"},
        {"cjpeg q95 4:4:4 progressive", "cjpeg -quality 95 -sample 1x1 -progressive"},
        {"jpegtran progressive", "cjpeg -quality 90 -sample 2x1 | jpegtran -progressive"},
    };
    tally zeros, others;
    for (const setting &s : settings) {
        SCOPED_TRACE(s.name);
        const Bytes own = coded(s.encoder, 1), other = coded(s.encoder, 2);
        EXPECT_TRUE(accepts(own));
        EXPECT_TRUE(accepts(other));
        // Every other cluster: each decode of these holds every coefficient.
        zeros.add(splices(own, true, [](size_t) { return Bytes(CLUSTER, 0); }, 2));
        others.add(splices(own, true, [&](size_t at) { return same_cluster_of(other, at); }, 2));
    }
    // Zeros decode in a refinement scan as one symbol a block, or as runs of coefficients of
    // one sign: every one is refused.
    EXPECT_GT(zeros.decoding, 3u);
    EXPECT_EQ(zeros.refused, zeros.decoding);
    EXPECT_GE(others.refused * 4, others.decoding * 3) << others.refused << " of " << others.decoding;
}

TEST(JpegSeams, AnotherPhotosClusterInAPictureWithARestartEveryRowIsRefused) {
    // The restart marker that ends each row resets the DC values: a seam's step lasts to the
    // row's end only, and the row below steps back against it.
    tally t;
    for (const char *encoder : {"cjpeg -quality 90 -sample 2x2 -restart 1", "cjpeg -quality 95 -sample 1x1 -restart 1"}) {
        SCOPED_TRACE(encoder);
        const Bytes own = coded(encoder, 1), other = coded(encoder, 2);
        EXPECT_TRUE(accepts(own));
        EXPECT_TRUE(accepts(other));
        t.add(splices(own, false, [&](size_t at) { return same_cluster_of(other, at); }));
    }
    // The markers of the other photo's cluster fall in sequence about one time in eight.
    EXPECT_GE(t.decoding, 6u);
    EXPECT_GE(t.refused * 4, t.decoding * 3) << t.refused << " of " << t.decoding;
}

// Plasma (seed) shaded by ripples that cross the rows at a slant, every row of MCUs holding
// a stripe that starts and ends along it, as water and fabric do in photos.
Bytes rippled(const int seed, const std::string &encoder, const double period = 4, const double bend = 3) {
    const std::string name = "ripples-" + std::to_string(seed) + "-" + std::to_string((int)period) + "-" +
                             std::to_string((int)bend) + "-" + std::to_string(std::hash<std::string>()(encoder));
    const int width = 1280, height = 960;
    std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int j = 0; j < height; j++)
        for (int i = 0; i < width; i++)
            pgm += (char)(unsigned char)std::lround(255 * (0.5 + 0.5 * std::sin(j / period + bend * std::sin(i / 97.0))));
    FILE *f = fopen((work_dir() + "/" + name + ".pgm").c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(pgm.data(), 1, pgm.size(), f);
    fclose(f);
    return made("convert -seed " + std::to_string(seed) + " -size 1280x960 plasma:fractal -blur 0x6 " + name +
                    ".pgm -compose multiply -composite -depth 8 ppm:- | " + encoder + " > " + name + ".jpg",
                name + ".jpg");
}

TEST(JpegSeams, WholePicturesOfRipplesVouch) {
    // Each boundary's differences of DC values step along such a row where a stripe starts;
    // the blocks' edges, which their coefficients of vertical frequency give, run on there
    // (in a progressive picture, given by the first AC scan after the DC scan's step).
    for (int seed : {2, 3})
        for (const char *encoder : {"cjpeg -quality 75 -sample 1x1", "cjpeg -quality 90 -sample 1x1",
                                    "cjpeg -quality 75 -sample 1x1 -progressive"}) {
            SCOPED_TRACE(std::to_string(seed) + " " + encoder);
            EXPECT_TRUE(accepts(rippled(seed, encoder)));
        }
    // Fine tables: a step of a few units of the DC values is less than two grey levels, as
    // a picture's own shading steps across a row's boundary (ImageMagick at quality 92).
    SCOPED_TRACE("ripples of period 5, ImageMagick q92");
    EXPECT_TRUE(accepts(rippled(2, "convert ppm:- -quality 92 jpg:-", 5, 2)));
}

TEST(JpegSeams, WholeProgressiveGradientsVouch) {
    // A smooth shading of fine tables gives its refinement scans runs of hundreds of new
    // coefficients of one sign, with a few blocks gaining several. (Wider ones, of a sky
    // 1600 pixels across, still make runs of thousands and are refused: see the bench.)
    const std::vector<setting> settings = {
        {"sky q100", "convert -size 400x250 gradient:navy-skyblue -depth 8 ppm:- | cjpeg -quality 100 -progressive"},
        // Its correction bits, all ones, run to bytes of 0xFF, each followed by a stuffed 0.
        {"sky q90", "convert -size 400x250 gradient:navy-skyblue -depth 8 ppm:- | cjpeg -quality 90 -progressive"},
        {"radial q90", "convert -size 1600x1200 radial-gradient:white-black -depth 8 ppm:- | cjpeg -quality 90 "
                       "-progressive"},
        // A refinement scan of it holds a block of one byte (0x22), which reads as no text.
        {"sky 1600 q75 4:4:4", "convert -size 1600x1200 gradient:navy-skyblue -depth 8 ppm:- | cjpeg -quality 75 "
                               "-sample 1x1 -progressive"},
    };
    for (const setting &s : settings) {
        SCOPED_TRACE(s.name);
        std::string out = std::string("gradient-") + s.name + ".jpg";
        std::replace(out.begin(), out.end(), ' ', '-');
        EXPECT_TRUE(accepts(made("(" + s.encoder + ") > " + out, out)));
    }
}

// A one-page PDF whose picture is the JPEG, with a cross-reference table.
Bytes pdf_with(const Bytes &jpeg) {
    auto text = [](const std::string &t) { return Bytes(t.begin(), t.end()); };
    std::vector<Bytes> objects = {
        text("<< /Type /Catalog /Pages 2 0 R >>"),
        text("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        text("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
             "/Resources << /XObject << /Im1 5 0 R >> >> >>"),
        text("<< /Length 33 >>\nstream\nq 480 0 0 360 50 400 cm /Im1 Do Q\nendstream"),
    };
    Bytes picture = text("<< /Type /XObject /Subtype /Image /Width 1600 /Height 1200 /ColorSpace /DeviceRGB "
                         "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
                         std::to_string(jpeg.size()) + " >>\nstream\n");
    picture.insert(picture.end(), jpeg.begin(), jpeg.end());
    const Bytes end = text("\nendstream");
    picture.insert(picture.end(), end.begin(), end.end());
    objects.push_back(picture);
    Bytes out = text("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    std::string table = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t n = 0; n < objects.size(); n++) {
        char row[24];
        snprintf(row, sizeof(row), "%010zu 00000 n \n", out.size());
        table += row;
        const Bytes head = text(std::to_string(n + 1) + " 0 obj\n"), tail = text("\nendobj\n");
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), objects[n].begin(), objects[n].end());
        out.insert(out.end(), tail.begin(), tail.end());
    }
    const size_t xref = out.size();
    table += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
             std::to_string(xref) + "\n%%EOF\n";
    const Bytes t = text(table);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

TEST(JpegSeams, AnotherPhotosClusterInAPdfsPictureIsRefused) {
    const std::string encoder = "cjpeg -quality 85";
    const Bytes own = coded(encoder, 1), other = coded(encoder, 2);
    EXPECT_TRUE(accepts(pdf_with(own)));
    size_t decoding = 0, refused = 0;
    for (const Bytes &s : splices(own, false, [&](size_t at) { return same_cluster_of(other, at); }))
        if (strict_decodes(s)) {
            decoding++;
            refused += accepts(pdf_with(s)) ? 0 : 1;
        }
    EXPECT_GT(decoding, 0u);
    EXPECT_GE(refused * 4, decoding * 3) << refused << " of " << decoding;
}

} // namespace jpeg_seams_test
