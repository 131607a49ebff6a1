// The whole-file checks and the check of written found files on crafted files (the fuzz
// targets' seeds, tests/fuzz/seeds), each of which once crashed a check or held it for
// half a minute or more: an Exif StripByteCounts list whose values lie where the file
// says, 64 IFDs naming one thumbnail, an ICC profile of tags whose data overlap, an
// arithmetic-coded CMYK frame of 65,500 x 65,500 pixels behind a megabyte of Exif
// segments, a PDF of stream words before one "endstream", and a JPEG of 0xFF fill bytes.
// Each answers, reads nothing outside its bytes (the sanitizer build tells), and ends in
// seconds where it took minutes; the bounds are generous, for a loaded machine and the
// sanitizers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "evidence/check_copy.h"
#include "evidence/check_jpeg.h"
#include "carve/found_check.h"
#include "fixtures.h"

namespace crafted_checks_test {

typedef std::vector<uint8_t> Bytes;

// A file's bytes, unpacked when it is kept packed (.xz).
Bytes seed_at(const std::string &path) {
    const bool packed = path.size() > 3 && path.compare(path.size() - 3, 3, ".xz") == 0;
    FILE *in = packed ? popen(("xz -dc '" + path + "'").c_str(), "r") : fopen(path.c_str(), "rb");
    Bytes b;
    if (in == nullptr)
        return b;
    unsigned char piece[65536];
    size_t n;
    while ((n = fread(piece, 1, sizeof(piece), in)) > 0)
        b.insert(b.end(), piece, piece + n);
    if (packed ? pclose(in) != 0 : fclose(in) != 0)
        b.clear();
    return b;
}

// A seed of the fuzz targets.
Bytes seed(const std::string &name) { return seed_at(source_dir() + "/tests/fuzz/seeds/" + name); }

FILE *copy_of(const Bytes &b) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fflush(f);
    return f;
}

double seconds_since(const std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

const double BOUND = 20; // seconds; each took 34 s to minutes before

TEST(CraftedChecks, TheJpegWalkAndDecodeAnswerWithinTheirBytes) {
    struct Case {
        const char *seed;
        bool walk_vouches; // the walk of segments and scans
        const char *walk_why;
        bool decodes;      // libjpeg's decode of the copy
        const char *decode_why;
    };
    const Case cases[] = {
        // The strip byte counts' entry says its values lie in the entry; a later StripOffsets
        // entry of more values moved where they were read from.
        {"jpeg/exif-strips.jpg", false, "strips and their byte counts differ in number", true, ""},
        // Four Exif segments, each of 64 IFDs naming one arithmetic-coded thumbnail of a
        // million blocks in 6 KB: the thumbnails of a file share one allowance.
        {"jpeg/ifds-one-thumbnail.jpg", false, "its Exif thumbnail does not decode whole", true, ""},
        // The tags' data overlap, each from the profile's start: read by its type, no tag's
        // data begins with a type's signature.
        {"jpeg/icc-overlapping-tags.jpg.xz", false, "a tag of its ICC profile has no type", true, ""},
        // A megabyte of Exif, then a frame of 65,500 x 65,500 pixels in 4 bytes of coded data:
        // its blocks are counted against its coded bytes, not the segments before them.
        {"jpeg/arith-cmyk-large-frame.jpg.xz", true, "", false, "blocks decoded from its first 6 bytes of coded data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        const Bytes jpeg = seed(c.seed);
        ASSERT_FALSE(jpeg.empty());
        FILE *f = copy_of(jpeg);
        auto began = std::chrono::steady_clock::now();
        std::string decode_why;
        EXPECT_EQ(carve_check::decode_copy(f, jpeg.size(), decode_why), c.decodes) << decode_why;
        if (!c.decodes) {
            EXPECT_NE(decode_why.find(c.decode_why), std::string::npos) << decode_why;
        }
        EXPECT_LT(seconds_since(began), BOUND);
        began = std::chrono::steady_clock::now();
        carve_check::copy_reader r(f, jpeg.size());
        const char *why = "";
        const bool whole = carve_check::jpeg_whole(r, &why);
        EXPECT_LT(seconds_since(began), BOUND);
        fclose(f);
        EXPECT_EQ(whole, c.walk_vouches) << (whole ? "" : why);
        if (!whole) {
            EXPECT_NE(std::string(why).find(c.walk_why), std::string::npos) << why;
        }
    }
}

// The seed of 64 IFDs naming one thumbnail, its first Exif segment only: the thumbnail,
// decoded once, takes most of the file's allowance, and a second decode would be refused.
Bytes one_segment_of_ifds() {
    Bytes jpeg = seed("jpeg/ifds-one-thumbnail.jpg");
    const size_t second = 2 + 2 + ((size_t)jpeg[4] << 8 | jpeg[5]);
    size_t end = second;
    while (end + 4 < jpeg.size() && jpeg[end + 1] == 0xE1)
        end += 2 + ((size_t)jpeg[end + 2] << 8 | jpeg[end + 3]);
    EXPECT_GT(end, second);
    jpeg.erase(jpeg.begin() + (ptrdiff_t)second, jpeg.begin() + (ptrdiff_t)end);
    return jpeg;
}

// Whether the walk vouches; why: what refused it.
bool walk_vouches(const Bytes &jpeg, std::string *why) {
    FILE *f = copy_of(jpeg);
    carve_check::copy_reader r(f, jpeg.size());
    const char *reason = "";
    const bool whole = carve_check::jpeg_whole(r, &reason);
    fclose(f);
    *why = whole ? "" : reason;
    return whole;
}

TEST(CraftedChecks, AThumbnailNamedByEveryIfdIsDecodedOnce) {
    std::string why;
    EXPECT_TRUE(walk_vouches(one_segment_of_ifds(), &why)) << why;
}

// Thumbnails that overlap without being the same range are no writer's: refused at once,
// so that no range of the segment is decoded more than once. The second IFD is made to
// name its thumbnail a byte shorter than the first does.
TEST(CraftedChecks, OverlappingExifThumbnailsAreRefused) {
    Bytes jpeg = one_segment_of_ifds();
    ASSERT_GT(jpeg.size(), 64u);
    // The TIFF data (little-endian): IFDs of 2 entries each, JPEGInterchangeFormat and its
    // length, the next IFD after them.
    const size_t tiff = 2 + 4 + 6; // SOI, APP1 marker and length, "Exif\0\0"
    ASSERT_EQ(jpeg[tiff], 'I');
    auto u16 = [&](const size_t at) { return (size_t)(jpeg[at] | jpeg[at + 1] << 8); };
    auto u32 = [&](const size_t at) { return u16(at) | u16(at + 2) << 16; };
    const size_t first = u32(tiff + 4);
    ASSERT_EQ(u16(tiff + first), 2u);
    const size_t second = u32(tiff + first + 2 + 24);
    ASSERT_NE(second, 0u);
    bool shortened = false;
    for (size_t k = 0; k < u16(tiff + second); k++) {
        const size_t e = tiff + second + 2 + 12 * k;
        if (u16(e) == 0x202) {
            const size_t length = u32(e + 8) - 1;
            jpeg[e + 8] = (uint8_t)length, jpeg[e + 9] = (uint8_t)(length >> 8);
            shortened = true;
        }
    }
    ASSERT_TRUE(shortened);
    std::string why;
    EXPECT_FALSE(walk_vouches(jpeg, &why));
    EXPECT_EQ(why, "its Exif thumbnails overlap");
}

// An ICC profile of a million tags, each naming the whole of the profile's data: marked
// tag by tag, the profile's 4 MiB were walked a million times. The profile's 16 MiB
// travel in 256 APP2 chunks before the seed's picture.
TEST(CraftedChecks, AProfileOfOverlappingTagsIsCountedOnce) {
    const uint32_t tags = 1000000, data = 4u << 20;
    const uint32_t size = 132 + 12 * tags + data;
    Bytes icc(size, 0x5A);
    auto put32 = [&](const size_t at, const uint32_t v) {
        for (int i = 0; i < 4; i++)
            icc[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
    };
    put32(0, size);
    memcpy(&icc[36], "acsp", 4);
    put32(128, tags);
    for (uint32_t k = 0; k < tags; k++) {
        put32(132 + 12 * (size_t)k, 0x64657363 + k); // its signature
        put32(132 + 12 * (size_t)k + 4, 132 + 12 * tags);
        put32(132 + 12 * (size_t)k + 8, data);
    }
    const Bytes picture = seed("jpeg/baseline.jpg");
    Bytes jpeg(picture.begin(), picture.begin() + 2);
    const size_t chunk = 65519 - 14;
    const size_t chunks = (icc.size() + chunk - 1) / chunk;
    ASSERT_LE(chunks, 255u);
    for (size_t i = 0; i < chunks; i++) {
        const size_t n = std::min(chunk, icc.size() - i * chunk);
        const size_t length = 2 + 12 + 2 + n;
        const uint8_t head[] = {0xFF, 0xE2, (uint8_t)(length >> 8), (uint8_t)length};
        jpeg.insert(jpeg.end(), head, head + 4);
        const char *id = "ICC_PROFILE";
        jpeg.insert(jpeg.end(), id, id + 12);
        jpeg.push_back((uint8_t)(i + 1));
        jpeg.push_back((uint8_t)chunks);
        jpeg.insert(jpeg.end(), icc.begin() + (ptrdiff_t)(i * chunk), icc.begin() + (ptrdiff_t)(i * chunk + n));
    }
    jpeg.insert(jpeg.end(), picture.begin() + 2, picture.end());
    const auto began = std::chrono::steady_clock::now();
    std::string why;
    EXPECT_TRUE(walk_vouches(jpeg, &why)) << why;
    EXPECT_LT(seconds_since(began), BOUND);
}

// An arithmetic-coded picture goes on decoding at the rate of its blocks past its coded
// data: past the allowance, its blocks are held to a few a coded byte, so that a megabyte
// of coded data cannot hold a check for half a minute. A noisy gradient of 1024 x 1024
// pixels (16,384 blocks in 115 KB) decodes as coded; declaring 16,384 x 16,384 (four
// million blocks, within 256 a byte) it is refused.
TEST(CraftedChecks, AnArithmeticFrameOfFarMoreBlocksThanItsCodedBytesIsRefused) {
    const std::string dir = ::testing::TempDir() + "/crafted-made-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    FILE *pgm = fopen((dir + "/noisy.pgm").c_str(), "wb");
    ASSERT_NE(pgm, nullptr);
    fprintf(pgm, "P5\n1024 1024\n255\n");
    uint32_t noise = 1;
    for (int y = 0; y < 1024; y++)
        for (int x = 0; x < 1024; x++) {
            noise = noise * 1103515245u + 12345u;
            fputc((x / 8 + y / 8 + (int)(noise >> 16) % 64) % 256, pgm);
        }
    fclose(pgm);
    ASSERT_EQ(std::system(("cd '" + dir + "' && cjpeg -grayscale -arithmetic -quality 30 noisy.pgm > noisy.jpg").c_str()), 0);
    const Bytes coded = seed_at(dir + "/noisy.jpg");
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_GT(coded.size(), 65536u);
    Bytes declaring = coded;
    const std::string text(coded.begin(), coded.end());
    const size_t sof = text.find("\xFF\xC9");
    ASSERT_NE(sof, std::string::npos);
    declaring[sof + 5] = 0x40, declaring[sof + 6] = 0x00; // 16,384 rows
    declaring[sof + 7] = 0x40, declaring[sof + 8] = 0x00; // of 16,384
    for (const bool declared : {false, true}) {
        SCOPED_TRACE(declared ? "declaring 16384 x 16384" : "as coded");
        const Bytes &jpeg = declared ? declaring : coded;
        FILE *f = copy_of(jpeg);
        std::string why;
        EXPECT_EQ(carve_check::decode_copy(f, jpeg.size(), why), !declared) << why;
        if (declared) {
            EXPECT_NE(why.find("blocks decoded from its first"), std::string::npos) << why;
        }
        fclose(f);
    }
}

// A PDF's pictures share one allowance past what their coded bytes give: an arithmetic-
// coded 8 x 8 grey picture declaring 8,192 x 8,192 (a million blocks from a few hundred
// bytes) passes alone, and three of them in a file whose other bytes (16 KiB of deflated
// noise) leave room for the blocks they declare are refused at the second.
TEST(CraftedChecks, ThePicturesOfAPdfShareOneAllowance) {
    const std::string dir = ::testing::TempDir() + "/crafted-pdf-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cd '" + dir +
                           "' && printf 'P5\\n8 8\\n255\\n' > even.pgm && head -c 64 /dev/zero | tr '\\0' '\\200' "
                           ">> even.pgm && cjpeg -arithmetic -grayscale even.pgm > even.jpg")
                              .c_str()),
              0);
    Bytes picture = seed_at(dir + "/even.jpg");
    std::system(("rm -rf '" + dir + "'").c_str());
    const std::string text(picture.begin(), picture.end());
    const size_t sof = text.find("\xFF\xC9");
    ASSERT_NE(sof, std::string::npos);
    picture[sof + 5] = 0x20, picture[sof + 6] = 0x00; // 8,192 rows
    picture[sof + 7] = 0x20, picture[sof + 8] = 0x00; // of 8,192
    Bytes noise(16384);
    uint32_t x = 7;
    for (uint8_t &b : noise)
        b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    uLongf packed_size = compressBound((uLong)noise.size());
    Bytes packed(packed_size);
    ASSERT_EQ(compress(packed.data(), &packed_size, noise.data(), (uLong)noise.size()), Z_OK);
    packed.resize(packed_size);
    auto pdf_of = [&](const int pictures) {
        std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                            "<< /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
                                                " >>\nstream\n" + std::string(packed.begin(), packed.end()) +
                                                "\nendstream"};
        for (int i = 0; i < pictures; i++)
            objects.push_back("<< /Type /XObject /Subtype /Image /Width 8192 /Height 8192 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
                              std::to_string(picture.size()) + " >>\nstream\n" +
                              std::string(picture.begin(), picture.end()) + "\nendstream");
        std::string out = "%PDF-1.4\n", table;
        for (size_t n = 0; n < objects.size(); n++) {
            char row[24];
            snprintf(row, sizeof(row), "%010zu 00000 n \n", out.size());
            table += row;
            out += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n" + table +
               "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return Bytes(out.begin(), out.end());
    };
    for (const int pictures : {1, 3}) {
        SCOPED_TRACE(std::to_string(pictures) + " pictures");
        const Bytes pdf = pdf_of(pictures);
        FILE *f = copy_of(pdf);
        carve_check::copy_reader r(f, pdf.size());
        const char *why = "";
        const bool whole = carve_check::pdf_whole(r, &why);
        fclose(f);
        EXPECT_EQ(whole, pictures == 1) << why;
        if (!whole) {
            EXPECT_EQ(std::string(why).rfind("a DCT stream: more than", 0), 0u) << why;
        }
    }
}

// The check of written found files, as a carving recovery runs it.
std::vector<found_answer> judged(const std::string &name, const Bytes &b, double *seconds) {
    const std::string path = ::testing::TempDir() + "/crafted-" + std::to_string(getpid()) + "-" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
    const auto began = std::chrono::steady_clock::now();
    std::vector<found_answer> answers;
    {
        found_check_run run;
        answers = run.add(path, b.size());
        for (found_answer &a : run.finish())
            answers.push_back(a);
    }
    *seconds = seconds_since(began);
    remove(path.c_str());
    return answers;
}

TEST(CraftedChecks, FoundFilesOfCraftedBytesAreJudgedInSeconds) {
    // 80,000 stream words before one "endstream" (the seed has 20,000): a look that searched
    // again from each took minutes.
    const Bytes words = seed("pdf/stream-words.pdf.xz");
    ASSERT_FALSE(words.empty());
    const std::string word = "/Filter/FlateDecode stream\n";
    std::string pdf = "%PDF-1.4\n";
    for (int i = 0; i < 80000; i++)
        pdf += word;
    pdf += std::string(4096, 'x') + "\nendstream\nendobj\n%%EOF\n";
    const Bytes fill = seed("jpeg/fill-bytes.jpg.xz");
    ASSERT_GT(fill.size(), 1024u);
    Bytes long_fill(fill.begin(), fill.begin() + 20); // its start of image and JFIF segment
    long_fill.resize(32u << 20, 0xFF);
    long_fill.push_back(0xFF), long_fill.push_back(0xD9);
    struct Case {
        const char *name;
        Bytes bytes;
        found_verdict verdict;
    };
    const Case cases[] = {
        {"words.pdf", Bytes(pdf.begin(), pdf.end()), FOUND_REFUSED},
        {"seed-words.pdf", words, FOUND_REFUSED},
        // 8 MiB of fill bytes after the start of a picture, and 32 MiB: read a byte a
        // read, 20 s and over a minute.
        {"seed-fill.jpg", fill, FOUND_REFUSED},
        {"fill.jpg", long_fill, FOUND_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        double took = 0;
        const std::vector<found_answer> answers = judged(c.name, c.bytes, &took);
        EXPECT_LT(took, BOUND);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].size, c.bytes.size());
        EXPECT_EQ(answers[0].verdict, c.verdict) << answers[0].why;
    }
}

} // namespace crafted_checks_test
