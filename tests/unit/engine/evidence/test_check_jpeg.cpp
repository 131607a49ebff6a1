// The JPEG whole-file check's walk of Photoshop's APP13 segments, on files that exiftool and
// ImageMagick made here from a cjpeg picture: IPTC captions and keywords of 1 and 2 KB, a
// Photoshop thumbnail, and one of 130 KB that exiftool splits over two segments, vouch;
// zeros or another picture's bytes in a caption, text that is not the UTF-8 the record
// declares, a block or a dataset whose size runs past its end, a thumbnail with another
// picture's data, more than 512 bytes that no walk reads and more Photoshop segments in a
// row than are held to be walked are refused, each for its own reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "evidence/check_copy.h"
#include "formats/recognizer_kit.h"

namespace jpeg_check_test {

using recognizer_kit::Bytes;

// One folder a process: ctest runs each test in a process of its own, side by side.
std::string work_dir() { return ::testing::TempDir() + "/check-jpeg-" + std::to_string(getpid()); }

void run(const std::string &command) {
    ASSERT_EQ(std::system(("cd '" + work_dir() + "' && " + command).c_str()), 0) << command;
}

Bytes file(const std::string &name) { return recognizer_kit::read_file(work_dir() + "/" + name); }

// Whether the walk of the JPEG's segments and scans vouches for it; why: what refused it.
bool vouched(const Bytes &jpeg, std::string *why,
             std::vector<std::pair<uint64_t, uint64_t>> *unverified = nullptr) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(jpeg.data(), 1, jpeg.size(), f);
    fflush(f);
    carve_check::copy_reader r(f, jpeg.size());
    const char *reason = "";
    const bool whole = carve_check::jpeg_whole(r, &reason);
    fclose(f);
    *why = whole ? "" : reason;
    if (unverified != nullptr)
        *unverified = r.unverified;
    return whole;
}

size_t u16(const Bytes &b, const size_t at) { return (size_t)b[at] << 8 | b[at + 1]; }
size_t u32(const Bytes &b, const size_t at) { return u16(b, at) << 16 | u16(b, at + 2); }
void put16(Bytes &b, const size_t at, const size_t v) { b[at] = (unsigned char)(v >> 8), b[at + 1] = (unsigned char)v; }
void put32(Bytes &b, const size_t at, const size_t v) { put16(b, at, v >> 16), put16(b, at + 2, v & 0xFFFF); }

// The offset of the first APP13 segment's marker.
size_t app13(const Bytes &jpeg) {
    for (size_t p = 2; p + 4 < jpeg.size() && jpeg[p + 1] != 0xDA; p += 2 + u16(jpeg, p + 2))
        if (jpeg[p + 1] == 0xED)
            return p;
    ADD_FAILURE() << "no APP13 segment";
    return 0;
}

// The offset of the size field of the first APP13 segment's resource block id (its data
// follows it).
size_t resource(const Bytes &jpeg, const unsigned int id) {
    const size_t p = app13(jpeg);
    const size_t end = p + 2 + u16(jpeg, p + 2);
    for (size_t q = p + 4 + 14; q + 12 <= end;) {
        const size_t size_at = q + 6 + (1 + jpeg[q + 6] + 1) / 2 * 2;
        if (u16(jpeg, q + 4) == id)
            return size_at;
        q = size_at + 4 + (u32(jpeg, size_at) + 1) / 2 * 2;
    }
    ADD_FAILURE() << "no resource " << id;
    return 0;
}

// The offset of the data of the IPTC dataset record:number (of a 2-byte length).
size_t dataset(const Bytes &jpeg, const int record, const int number) {
    const size_t size_at = resource(jpeg, 0x0404);
    for (size_t q = size_at + 4; q < size_at + 4 + u32(jpeg, size_at); q += 5 + u16(jpeg, q + 3))
        if (jpeg[q + 1] == record && jpeg[q + 2] == number)
            return q + 5;
    ADD_FAILURE() << "no dataset " << record << ":" << number;
    return 0;
}

// The JPEG with bytes added at the end of the data of its first APP13 segment's resource
// id (an even count, so that its padding stays), the resource and the segment grown.
Bytes grown_resource(Bytes jpeg, const unsigned int id, const Bytes &added) {
    const size_t size_at = resource(jpeg, id), p = app13(jpeg);
    const size_t size = u32(jpeg, size_at);
    jpeg.insert(jpeg.begin() + (ptrdiff_t)(size_at + 4 + size), added.begin(), added.end());
    put32(jpeg, size_at, size + added.size());
    put16(jpeg, p + 2, u16(jpeg, p + 2) + added.size());
    return jpeg;
}

// The JPEG with bytes added at the end of its first APP13 segment, its length grown.
Bytes grown_segment(Bytes jpeg, const Bytes &added) {
    const size_t p = app13(jpeg), length = u16(jpeg, p + 2);
    jpeg.insert(jpeg.begin() + (ptrdiff_t)(p + 2 + length), added.begin(), added.end());
    put16(jpeg, p + 2, length + added.size());
    return jpeg;
}

// The JPEG with count APP13 segments of the most bytes a segment holds after its first,
// each "Photoshop 3.0" and zeros.
Bytes in_a_row(Bytes jpeg, const size_t count) {
    Bytes segment(2 + 65535, 0);
    const std::string head = std::string("\xFF\xED\xFF\xFFPhotoshop 3.0", 17) + '\0';
    std::copy(head.begin(), head.end(), segment.begin());
    Bytes segments;
    for (size_t k = 0; k < count; k++)
        segments.insert(segments.end(), segment.begin(), segment.end());
    const size_t p = app13(jpeg);
    jpeg.insert(jpeg.begin() + (ptrdiff_t)(p + 2 + u16(jpeg, p + 2)), segments.begin(), segments.end());
    return jpeg;
}

using recognizer_kit::text_of;

// A cjpeg picture, and exiftool's and ImageMagick's copies of it with IPTC records and
// Photoshop thumbnails.
class PhotoshopSegments : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::system(("rm -rf '" + work_dir() + "' && mkdir -p '" + work_dir() + "'").c_str());
        std::string caption, long_caption = "\xC3\x9c" "berfahrt am Nordkai \xE2\x80\x94 ";
        while (caption.size() < 1000)
            caption += "Harbour survey at dusk, the north pier from the station. ";
        while (long_caption.size() < 1950)
            long_caption += "Harbour survey at dusk, the north pier from the station. ";
        std::string keywords;
        for (int k = 1; k <= 40; k++)
            keywords += " -IPTC:Keywords+=keyword" + std::to_string(k);
        run("convert -seed 3 -size 320x240 plasma:fractal ppm:- | cjpeg -quality 85 > base.jpg && "
            "convert -seed 4 -size 160x120 plasma:fractal -quality 80 thumb.jpg && "
            "convert -seed 5 -size 400x300 plasma:fractal -quality 97 big.jpg && "
            "convert -seed 6 -size 160x120 plasma:fractal -quality 80 other.jpg");
        // About 1.1 KB: a caption and two keywords, no coded character set.
        run("exiftool -q -o caption.jpg '-IPTC:Caption-Abstract=" + caption +
            "' -IPTC:Keywords+=harbour -IPTC:Keywords+=pier base.jpg");
        // About 2.5 KB: UTF-8 declared (ESC % G), the records' versions (2-byte numbers), 40
        // keywords, a caption with letters past ASCII and the IPTC digest.
        run("exiftool -q -o utf8.jpg -IPTC:CodedCharacterSet=UTF8 -IPTC:EnvelopeRecordVersion=4 "
            "-IPTC:ApplicationRecordVersion=4 -IPTC:By-line=Photographer '-IPTC:Caption-Abstract=" + long_caption +
            "'" + keywords + " -IPTCDigest=new base.jpg");
        run("exiftool -q -o thumb-in.jpg '-PhotoshopThumbnail<=thumb.jpg' utf8.jpg");
        run("exiftool -q -o split.jpg '-PhotoshopThumbnail<=big.jpg' caption.jpg");
        run("convert utf8.jpg -quality 90 magick.jpg");
    }
};

TEST_F(PhotoshopSegments, IptcRecordsAndThumbnailsThatExiftoolAndImageMagickWriteVouch) {
    struct Case {
        const char *name;
        size_t segments; // the APP13 segments it holds
    };
    for (const Case &c : {Case{"caption.jpg", 1}, Case{"utf8.jpg", 1}, Case{"thumb-in.jpg", 1},
                          Case{"split.jpg", 2}, Case{"magick.jpg", 1}}) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = file(c.name);
        const size_t p = app13(jpeg);
        ASSERT_GT(u16(jpeg, p + 2), 1000u); // past what may be vouched for unread
        EXPECT_EQ(jpeg[p + 2 + u16(jpeg, p + 2) + 1], c.segments > 1 ? 0xED : 0xDB);
        std::string why;
        EXPECT_TRUE(vouched(jpeg, &why)) << why;
    }
}

TEST_F(PhotoshopSegments, WhatAWalkCannotReadIsRefusedAndWhatNoWalkReadsIsLeft) {
    const Bytes caption = file("caption.jpg"), utf8 = file("utf8.jpg"), thumb = file("thumb-in.jpg");
    const Bytes other = file("other.jpg");
    const size_t text = dataset(caption, 2, 120);
    ASSERT_GE(u16(caption, text - 2), 1000u);
    auto with = [](Bytes jpeg, const size_t at, const Bytes &bytes) {
        std::copy(bytes.begin(), bytes.end(), jpeg.begin() + (ptrdiff_t)at);
        return jpeg;
    };
    Bytes past_block = caption;
    put32(past_block, resource(caption, 0x0404), u32(caption, resource(caption, 0x0404)) + 0x10000);
    Bytes past_dataset = caption;
    put16(past_dataset, text - 2, u16(caption, text - 2) + 64);
    // Another picture's coded data over the middle of the thumbnail's.
    const size_t thumbnail = resource(thumb, 0x040C) + 4 + 28;
    const Bytes foreign(other.begin() + 1500, other.begin() + 2500);
    struct Case {
        const char *name;
        Bytes jpeg;
        std::string why;
    };
    const std::string no_text = "a text dataset of its IPTC record does not read as text";
    const std::vector<Case> cases = {
        {"1 KB of the caption zeroed", with(caption, text, Bytes(1000, 0)), no_text},
        {"zeros in the middle of the caption", with(caption, text + 300, Bytes(64, 0)), no_text},
        {"another picture's data over the caption", with(caption, text, foreign), no_text},
        {"a Latin-1 letter in a caption declared UTF-8", with(utf8, dataset(utf8, 2, 120), Bytes{0xDC, 'b'}), no_text},
        {"a block's size past the segment", past_block,
         "a resource block of its Photoshop segment runs past the segment"},
        {"a dataset's length past the record", past_dataset, "a dataset of its IPTC record runs past the record"},
        {"another picture's data in the thumbnail's", with(thumb, thumbnail + 1000, foreign),
         "its Photoshop thumbnail does not decode whole"},
        {"another file's text after the last dataset", grown_resource(caption, 0x0404, text_of(1024)),
         "its IPTC record holds bytes that are no dataset"},
        {"17 MB of Photoshop segments in a row", in_a_row(caption, 260),
         "its Photoshop segments in a row hold more than 16 MiB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_FALSE(vouched(c.jpeg, &why));
        EXPECT_EQ(why, c.why);
    }
    // Bytes no walk reads are taken as they stand, whatever they hold, and left unverified:
    // zeros that end the caption or pad the record, as some writers leave, and bytes after
    // the last block.
    const size_t caption_end = text + u16(caption, text - 2);
    struct Taken {
        const char *name;
        Bytes jpeg;
        size_t from, to; // the bytes added or changed
    };
    const size_t record_end = resource(caption, 0x0404) + 4 + u32(caption, resource(caption, 0x0404));
    const size_t segment_end = app13(caption) + 2 + u16(caption, app13(caption) + 2);
    const std::vector<Taken> taken = {
        {"the caption's last 600 bytes zeroed", with(caption, caption_end - 600, Bytes(600, 0)), caption_end - 600,
         caption_end},
        {"1 KB of zeros after the last dataset", grown_resource(caption, 0x0404, Bytes(1024, 0)), record_end,
         record_end + 1024},
        {"another file's text after the last block", grown_segment(caption, text_of(1024)), segment_end,
         segment_end + 1024},
    };
    for (const Taken &t : taken) {
        SCOPED_TRACE(t.name);
        std::string why;
        std::vector<std::pair<uint64_t, uint64_t>> u;
        EXPECT_TRUE(vouched(t.jpeg, &why, &u)) << why;
        EXPECT_TRUE(std::any_of(u.begin(), u.end(), [&](const std::pair<uint64_t, uint64_t> &r) {
            return r.first <= t.from && t.to <= r.second;
        })) << t.from << "-" << t.to;
    }
}

} // namespace jpeg_check_test
