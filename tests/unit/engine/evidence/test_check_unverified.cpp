// The byte ranges each whole-file check accepts without verifying them: what a vouch does
// not stand for. Files made here by cjpeg, wrjpgcom, exiftool, Ghostscript and Python's
// zipfile, and a maker note and an ICC profile laid out as cameras and editors write them:
// the maker note, the ICC tag data, the XMP packet, an IPTC caption, a long comment, a ZIP's
// archive comment, a PDF's strings and its metadata packet are left unverified; the coded
// data, a PNG's CRC-covered text and the structures walked to the byte are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "evidence/check_copy.h"
#include "formats/recognizer_kit.h"

namespace unverified_test {

using recognizer_kit::Bytes;
typedef std::vector<std::pair<uint64_t, uint64_t>> ranges;

std::string work_dir() { return ::testing::TempDir() + "/check-unverified-" + std::to_string(getpid()); }

Bytes made_by(const std::string &command, const std::string &out) {
    const std::string line = "cd '" + work_dir() + "' && " + command;
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return recognizer_kit::read_file(work_dir() + "/" + out);
}

void save(const std::string &name, const Bytes &b) {
    FILE *f = fopen((work_dir() + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// What check answers of the file, and the ranges it left unverified.
bool judged(bool (*check)(carve_check::copy_reader &, const char **), const Bytes &file, ranges &unverified,
            std::string &why) {
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    fwrite(file.data(), 1, file.size(), f);
    fflush(f);
    carve_check::copy_reader r(f, file.size());
    const char *reason = "";
    const bool whole = check(r, &reason);
    fclose(f);
    why = whole ? "" : reason;
    unverified = r.unverified;
    return whole;
}

size_t find(const Bytes &b, const std::string &s, const size_t from = 0) {
    const Bytes want(s.begin(), s.end());
    const auto at = std::search(b.begin() + (ptrdiff_t)from, b.end(), want.begin(), want.end());
    EXPECT_NE(at, b.end()) << s;
    return (size_t)(at - b.begin());
}

bool inside(const ranges &u, const uint64_t from, const uint64_t to) {
    return std::any_of(u.begin(), u.end(), [&](const auto &r) { return r.first <= from && to <= r.second; });
}
bool apart(const ranges &u, const uint64_t from, const uint64_t to) {
    return std::none_of(u.begin(), u.end(), [&](const auto &r) { return r.first < to && from < r.second; });
}
uint64_t total(const ranges &u) {
    uint64_t n = 0;
    for (const auto &r : u)
        n += r.second - r.first;
    return n;
}

void le16(Bytes &b, const uint16_t v) { b.push_back((unsigned char)v), b.push_back((unsigned char)(v >> 8)); }
void le32(Bytes &b, const uint32_t v) { le16(b, (uint16_t)v), le16(b, (uint16_t)(v >> 16)); }
void be32(Bytes &b, const uint32_t v) {
    for (int k = 3; k >= 0; k--)
        b.push_back((unsigned char)(v >> (8 * k)));
}

// The picture with an Exif segment whose Exif IFD holds the maker note mn (laid out for
// its place, 74 bytes from the TIFF header), and after the picture the bytes tail.
Bytes with_note(const Bytes &picture, const Bytes &mn, const Bytes &tail = Bytes(), const char *make = "Maker") {
    Bytes tiff = {'I', 'I', 42, 0};
    le32(tiff, 8);
    le16(tiff, 2);
    le16(tiff, 0x010F), le16(tiff, 2), le32(tiff, 6), le32(tiff, 38);
    le16(tiff, 0x8769), le16(tiff, 4), le32(tiff, 1), le32(tiff, 44);
    le32(tiff, 0);
    for (const char c : (std::string(make) + std::string(6, '\0')).substr(0, 6))
        tiff.push_back((unsigned char)c);
    le16(tiff, 2);
    le16(tiff, 0x9000), le16(tiff, 7), le32(tiff, 4), tiff.insert(tiff.end(), {'0', '2', '3', '0'});
    le16(tiff, 0x927C), le16(tiff, 7), le32(tiff, (uint32_t)mn.size()), le32(tiff, 74);
    le32(tiff, 0);
    tiff.insert(tiff.end(), mn.begin(), mn.end());
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    app1[2] = (unsigned char)((app1.size() - 2) >> 8), app1[3] = (unsigned char)(app1.size() - 2);
    Bytes out(picture.begin(), picture.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), picture.begin() + 2, picture.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}
// Where with_note puts the note in the file: the segment's TIFF header at 12.
const size_t NOTE_AT = 12 + 74;

// The picture with an Exif segment as a camera writes it after its start: IFD0 (the maker,
// the Exif IFD), the Exif IFD (its version, a maker note of note bytes: an IFD of its own
// then the camera's binary records), then the picture's own segments. *note_at: where the
// note lies in the file.
Bytes with_maker_note(const Bytes &picture, const size_t note, size_t *note_at) {
    // Four records of 8 bytes and one of the camera's large binary blocks, each an entry
    // whose value lies after the IFD (offsets from the TIFF header, as Canon writes them).
    Bytes mn;
    const uint32_t records = 74 + 2 + 12 * 5 + 4, blob = records + 32;
    le16(mn, 5);
    for (uint16_t k = 1; k <= 4; k++)
        le16(mn, k), le16(mn, 3), le32(mn, 4), le32(mn, records + 8 * (k - 1));
    le16(mn, 0x4001), le16(mn, 7), le32(mn, (uint32_t)(note - (blob - 74))), le32(mn, blob);
    le32(mn, 0);
    uint32_t x = 0x9E3779B9;
    while (mn.size() < note) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        mn.push_back((unsigned char)x);
    }
    *note_at = NOTE_AT;
    return with_note(picture, mn, Bytes(), "Canon");
}


// The picture with a multi-picture index (APP2, big-endian) after its start naming it and
// then second, which follows it in the file, named times over (1 as writers do).
Bytes with_pictures(const Bytes &picture, const Bytes &second, const uint32_t named = 1) {
    const uint32_t list = 16 * (1 + named), segment = 2 + 4 + 8 + 42 + list;
    Bytes mpf = {0xFF, 0xE2, (unsigned char)(segment >> 8), (unsigned char)segment, 'M', 'P', 'F', 0, 'M', 'M', 0, 42};
    be32(mpf, 8);
    auto be16 = [&](const uint16_t v) { mpf.push_back((unsigned char)(v >> 8)), mpf.push_back((unsigned char)v); };
    be16(3);
    be16(0xB000), be16(7), be32(mpf, 4), mpf.insert(mpf.end(), {'0', '1', '0', '0'});
    be16(0xB001), be16(4), be32(mpf, 1), be32(mpf, 1 + named);
    be16(0xB002), be16(7), be32(mpf, list), be32(mpf, 8 + 42);
    be32(mpf, 0);
    const uint32_t primary = (uint32_t)(picture.size() + 2 + segment);
    be32(mpf, 0x20030000), be32(mpf, primary), be32(mpf, 0), be32(mpf, 0);
    for (uint32_t k = 0; k < named; k++)
        be32(mpf, 0x00010001), be32(mpf, (uint32_t)second.size()), be32(mpf, primary - 10), be32(mpf, 0);
    Bytes out(picture.begin(), picture.begin() + 2);
    out.insert(out.end(), mpf.begin(), mpf.end());
    out.insert(out.end(), picture.begin() + 2, picture.end());
    EXPECT_EQ(out.size(), primary);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// An ICC profile of size bytes as an editor embeds a display's: its header, a tag table of
// a white point and one large tone curve ('curv' of 16-bit entries).
Bytes icc_profile(const size_t size) {
    Bytes p;
    be32(p, (uint32_t)size);
    p.insert(p.end(), {'l', 'c', 'm', 's', 4, 0x30, 0, 0, 'm', 'n', 't', 'r', 'R', 'G', 'B', ' ', 'X', 'Y', 'Z', ' '});
    p.resize(36, 0);
    p.insert(p.end(), {'a', 'c', 's', 'p'});
    p.resize(128, 0);
    be32(p, 2);
    be32(p, 0x77747074), be32(p, 156), be32(p, 20); // wtpt
    be32(p, 0x72545243), be32(p, 176), be32(p, (uint32_t)(size - 176)); // rTRC
    p.resize(156, 0);
    p.insert(p.end(), {'X', 'Y', 'Z', ' ', 0, 0, 0, 0});
    be32(p, 0xF351), be32(p, 0x10000), be32(p, 0x116CC);
    p.insert(p.end(), {'c', 'u', 'r', 'v', 0, 0, 0, 0});
    be32(p, (uint32_t)((size - 188) / 2));
    for (size_t k = 0; p.size() < size; k++)
        p.push_back((unsigned char)(k * 37 >> 3));
    return p;
}

class Unverified : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::system(("rm -rf '" + work_dir() + "' && mkdir -p '" + work_dir() + "'").c_str());
        picture() = made_by("convert -seed 7 -size 320x240 plasma:fractal ppm:- | cjpeg -quality 85 > base.jpg",
                            "base.jpg");
    }
    static Bytes &picture() {
        static Bytes b;
        return b;
    }
};

// The coded data of a JPEG (from its last start-of-scan marker to its end) is never left
// unverified.
void coded_data_verified(const Bytes &jpeg, const ranges &u) {
    size_t sos = 0;
    for (size_t p = 2; p + 4 < jpeg.size() && jpeg[p] == 0xFF; p += 2 + ((size_t)jpeg[p + 2] << 8 | jpeg[p + 3]))
        if (jpeg[p + 1] == 0xDA) {
            sos = p;
            break;
        }
    ASSERT_GT(sos, 0u);
    EXPECT_TRUE(apart(u, sos, jpeg.size()));
}

TEST_F(Unverified, AJpegLeavesWhatItsWalksTakeAsTheyStand) {
    size_t note_at = 0;
    const Bytes note = with_maker_note(picture(), 24000, &note_at);
    save("note.jpg", note);
    // exiftool writing the Exif again keeps the maker note where its IFD points.
    const Bytes edited = made_by("exiftool -q -o edited.jpg -Model='PowerShot' note.jpg", "edited.jpg");
    save("tone.icc", icc_profile(40000));
    save("plain.jpg", picture());
    const Bytes icc = made_by("exiftool -q -o icc.jpg '-ICC_Profile<=tone.icc' plain.jpg", "icc.jpg");
    std::string long_text;
    while (long_text.size() < 20000)
        long_text += "The north pier from the station, the harbour at dusk, gulls over the water. ";
    save("long.txt", Bytes(long_text.begin(), long_text.end()));
    const Bytes xmp = made_by("exiftool -q -o xmp.jpg '-XMP-dc:Description<=long.txt' plain.jpg", "xmp.jpg");
    const Bytes com = made_by("wrjpgcom -cfile long.txt plain.jpg > com.jpg", "com.jpg");
    const Bytes iptc = made_by("exiftool -q -o iptc.jpg '-IPTC:Caption-Abstract=" + long_text.substr(0, 1990) +
                                   "' plain.jpg",
                               "iptc.jpg");
    struct Case {
        const char *name;
        Bytes jpeg;
        std::string marker; // the unverified bytes begin with it (empty: at from)
        size_t from, length;
    };
    // A comment that is not text: taken as it stands too.
    Bytes zeros = picture();
    Bytes segment = {0xFF, 0xFE, 0x08, 0x02};
    segment.resize(2 + 0x0802, 0);
    zeros.insert(zeros.begin() + 2, segment.begin(), segment.end());
    // exiftool moves the note and mends the offsets of its IFD: found by its records.
    const size_t edited_note = find(edited, std::string((const char *)note.data() + note_at + 1000, 32)) - 1000;
    // The note is read as the IFD it is: its entries and its short records are verified,
    // its binary block (from 98 bytes on) is not.
    const std::vector<Case> cases = {
        {"a camera's maker note", note, "", note_at + 98, 24000 - 98},
        {"the maker note after exiftool wrote the Exif again", edited, "", edited_note + 98, 24000 - 98},
        // A curve that wanders (as no tone curve does): its head is read, its values are not.
        {"an ICC profile's tone curve", icc, "", find(icc, "curv") + 12, 40000 - 188},
        // Its markup is read as XML; its text (the description) is taken as it stands.
        {"an XMP packet's text", xmp, "The north pier", 0, 19000},
        {"a 20 KB comment", com, "The north pier", 0, long_text.size()},
        {"an IPTC caption", iptc, "The north pier", 0, 1990},
        {"2 KB of zeros in a comment", zeros, "", 6, 2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ranges u;
        std::string why;
        ASSERT_TRUE(judged(carve_check::jpeg_whole, c.jpeg, u, why)) << why;
        const size_t from = c.marker.empty() ? c.from : find(c.jpeg, c.marker);
        EXPECT_TRUE(inside(u, from, from + c.length)) << from;
        coded_data_verified(c.jpeg, u);
    }
    for (const size_t at : {note_at, edited_note}) {
        ranges u;
        std::string why;
        ASSERT_TRUE(judged(carve_check::jpeg_whole, at == note_at ? note : edited, u, why)) << why;
        EXPECT_TRUE(apart(u, at, at + 66)) << "the note's IFD";
    }
    // A picture with no such segment: only its small JFIF header is taken as it stands.
    ranges u;
    std::string why;
    ASSERT_TRUE(judged(carve_check::jpeg_whole, picture(), u, why)) << why;
    EXPECT_LT(total(u), 64u);
    // An XMP packet of short values, as cameras and editors write them: its markup, which
    // is most of it, is verified; a packet that is no XML is taken whole as it stands.
    const Bytes tagged = made_by("exiftool -q -o tagged.jpg -XMP-dc:Title=Harbour -XMP-dc:Subject=pier "
                                 "-XMP-xmp:Rating=4 '-XMP-dc:Creator=A. Smith' plain.jpg",
                                 "tagged.jpg");
    ASSERT_TRUE(judged(carve_check::jpeg_whole, tagged, u, why)) << why;
    const size_t header = find(tagged, "<?xpacket begin"), trailer = find(tagged, "<?xpacket end", header);
    const size_t root = find(tagged, "<x:xmpmeta", header);
    EXPECT_TRUE(apart(u, root, root + 10));
    EXPECT_LT(total(u), (trailer - header) / 4);
    Bytes broken = tagged;
    broken[find(tagged, "</rdf:RDF>") + 2] = 'X'; // an end tag that closes nothing
    ASSERT_TRUE(judged(carve_check::jpeg_whole, broken, u, why)) << why;
    EXPECT_TRUE(inside(u, header, trailer));
}

// A maker note's JPEG preview is decoded, as cameras lay it out: a value of its IFD (a
// note with a TIFF header of its own, its offsets from there), or the picture a start and a
// length name after the file's picture (past zeros and a few bytes of the camera's, its
// start-of-image marker's first byte written as 02); so are the pictures a multi-picture
// index names after the first. Foreign bytes in any refuse the file.
TEST_F(Unverified, PreviewsAndPicturesAfterThePictureAreDecoded) {
    const Bytes preview = made_by("convert -seed 3 -size 160x120 plasma:fractal ppm:- | cjpeg -quality 80 > prev.jpg",
                                  "prev.jpg");
    // The note with its own TIFF header (after a 10-byte header of the maker's): an IFD of
    // two entries, a number and the preview.
    Bytes own = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0};
    le32(own, 8);
    le16(own, 2);
    le16(own, 0x0001), le16(own, 3), le32(own, 1), le32(own, 7);
    le16(own, 0x0100), le16(own, 7), le32(own, (uint32_t)preview.size()), le32(own, 8 + 2 + 24 + 4);
    le32(own, 0);
    own.insert(own.end(), preview.begin(), preview.end());
    const Bytes inside_note = with_note(picture(), own);
    const size_t preview_at = NOTE_AT + 10 + 8 + 2 + 24 + 4;
    // A note as an IFD at its start, its offsets from the segment's TIFF header, naming the
    // preview by its start and length, after the picture.
    Bytes named;
    le16(named, 2);
    const size_t segment_tiff = 12;
    const Bytes gap = {0, 0, 0, 0, 0, 0, 0, 0, 0x4C, 0x4E, 0xB8};
    const size_t tail_at = picture().size() + 12 + 74 + 2 + 24 + 4 - 2;
    le16(named, 0x0088), le16(named, 4), le32(named, 1), le32(named, (uint32_t)(tail_at + gap.size() - segment_tiff));
    le16(named, 0x0089), le16(named, 4), le32(named, 1), le32(named, (uint32_t)preview.size());
    le32(named, 0);
    Bytes tail = gap;
    tail.insert(tail.end(), preview.begin(), preview.end());
    tail[gap.size()] = 0x02;
    const Bytes after = with_note(picture(), named, tail);
    ASSERT_EQ(after.size(), tail_at + tail.size());
    struct Case {
        const char *name;
        Bytes jpeg;
        size_t preview; // where the preview lies
        std::string refused; // empty: whole
    };
    auto spoiled = [&](const Bytes &jpeg, const size_t at) {
        Bytes b = jpeg;
        // Zeros over the middle of the preview's coded data, as a cluster of another file.
        std::fill(b.begin() + (ptrdiff_t)(at + preview.size() / 2), b.begin() + (ptrdiff_t)(at + preview.size() / 2 + 512),
                  0);
        return b;
    };
    const Bytes pictures = with_pictures(picture(), preview);
    const size_t second_at = pictures.size() - preview.size();
    Bytes unnamed = after;
    std::fill(unnamed.begin() + (ptrdiff_t)(NOTE_AT + 2), unnamed.begin() + (ptrdiff_t)(NOTE_AT + 4), 0x11);
    const std::vector<Case> cases = {
        {"a preview in the note", inside_note, preview_at, ""},
        {"zeros in the note's preview", spoiled(inside_note, preview_at), preview_at,
         "the preview in its maker note does not decode whole"},
        {"a preview the note names after the picture", after, tail_at + gap.size(), ""},
        {"zeros in the preview after the picture", spoiled(after, tail_at + gap.size()), tail_at + gap.size(),
         "the preview its maker note names after the picture does not decode whole"},
        {"a preview after the picture that no note names", unnamed, tail_at + gap.size(),
         "the end of the picture is not the end of the file"},
        {"the preview cut short", Bytes(after.begin(), after.end() - 100), tail_at + gap.size(),
         "the end of the picture is not the end of the file"},
        {"a picture a multi-picture index names after the picture", pictures, second_at, ""},
        {"zeros in that picture", spoiled(pictures, second_at), second_at,
         "a picture its multi-picture index names after the picture does not decode whole"},
        // A picture named twice is one picture, read once.
        {"a picture its index names twice", with_pictures(picture(), preview, 2), second_at + 16, ""},
        {"bytes after that picture", [&] {
             Bytes b = pictures;
             b.resize(b.size() + 600, 0x20);
             return b;
         }(),
         second_at, "the end of the picture is not the end of the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ranges u;
        std::string why;
        EXPECT_EQ(judged(carve_check::jpeg_whole, c.jpeg, u, why), c.refused.empty()) << why;
        EXPECT_EQ(why, c.refused);
        if (!c.refused.empty())
            continue;
        // Its coded data verified; its JFIF segment, which the decode skips, is not.
        const size_t header = c.preview + find(preview, "JFIF");
        EXPECT_TRUE(inside(u, header, header + 5));
        EXPECT_TRUE(apart(u, c.preview + 20, c.preview + preview.size()));
        if (c.preview < picture().size())
            coded_data_verified(c.jpeg, u);
    }
    // After the picture: the camera's bytes before its preview are read by none.
    ranges u;
    std::string why;
    ASSERT_TRUE(judged(carve_check::jpeg_whole, after, u, why));
    EXPECT_TRUE(inside(u, tail_at, tail_at + gap.size()));
    // Damaged notes and indexes (counts, offsets and sizes of any value) are read within
    // the file's bytes: every range it leaves lies in the file (the sanitizer build reads
    // the rest).
    uint32_t x = 0x2545F491;
    for (const Bytes *file : {&inside_note, &after, &pictures}) {
        for (int round = 0; round < 200; round++) {
            Bytes b = *file;
            for (int k = 0; k < 1 + round % 6; k++) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                const size_t at = 2 + x % 150;
                b[at] = (unsigned char)(x >> 8);
            }
            ranges v;
            std::string w;
            judged(carve_check::jpeg_whole, b, v, w);
            for (const auto &r : v)
                ASSERT_TRUE(r.first < r.second && r.second <= b.size()) << r.first << "-" << r.second;
        }
    }
}

TEST_F(Unverified, ZipCommentsPdfStringsAndXmpAreLeftAndCrcCoveredTextIsNot) {
    std::string comment;
    while (comment.size() < 30000)
        comment += "Survey notes, north pier; ";
    comment.resize(30000);
    const Bytes zip = made_by(
        "python3 -c \"import zipfile; z = zipfile.ZipFile('c.zip', 'w'); "
        "z.writestr('a.txt', 'harbour ' * 3000, zipfile.ZIP_DEFLATED); z.writestr('b.txt', 'pier ' * 900); "
        "z.comment = b'" + comment + "'; z.close()\"",
        "c.zip");
    ranges u;
    std::string why;
    ASSERT_TRUE(judged(carve_check::zip_whole, zip, u, why)) << why;
    EXPECT_EQ(u, (ranges{{zip.size() - 30000, zip.size()}}));

    const Bytes pdf = made_by("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dCompressPages=false -sOutputFile=g.pdf "
                              "-c '/Helvetica findfont 20 scalefont setfont 72 700 moveto (Harbour) show showpage'",
                              "g.pdf");
    ASSERT_TRUE(judged(carve_check::pdf_whole, pdf, u, why)) << why;
    const size_t packet = find(pdf, "<?xpacket begin"), packet_end = find(pdf, "<?xpacket end", packet);
    EXPECT_TRUE(inside(u, packet, packet_end));
    const size_t producer = find(pdf, "/Producer(") + 10;
    EXPECT_TRUE(inside(u, producer, find(pdf, ")", producer)));
    // The header and the cross-reference table are read as the format's.
    EXPECT_TRUE(apart(u, 0, 8));
    const size_t xref = find(pdf, "\nxref") + 1;
    EXPECT_TRUE(apart(u, xref, find(pdf, "trailer", xref)));
    // A page's plain content stream of over 1 KB, which no check decodes: taken as it
    // stands, its bytes left unverified.
    const Bytes plain = made_by("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dCompressPages=false -sOutputFile=p.pdf "
                                "-c '/Helvetica findfont 10 scalefont setfont 0 1 60 { 72 exch 10 mul 100 add moveto "
                                "(Harbour at dusk, the north pier) show } for showpage'",
                                "p.pdf");
    ASSERT_TRUE(judged(carve_check::pdf_whole, plain, u, why)) << why;
    const size_t shown = find(plain, "(Harbour at dusk");
    EXPECT_TRUE(inside(u, shown, find(plain, "endstream", shown)));

    // A PNG with 12 KB of text in a tEXt chunk, which its CRC covers.
    Bytes png = made_by("convert -size 64x64 xc:gray50 t.png", "t.png");
    Bytes chunk = {0, 0, 0, 0, 't', 'E', 'X', 't'};
    const std::string text = std::string("Comment") + '\0' + comment.substr(0, 12000);
    chunk.insert(chunk.end(), text.begin(), text.end());
    for (int k = 0; k < 4; k++)
        chunk[k] = (unsigned char)(text.size() >> (8 * (3 - k)));
    be32(chunk, (uint32_t)crc32(0, chunk.data() + 4, (uInt)(chunk.size() - 4)));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    ASSERT_TRUE(judged(carve_check::png_whole, png, u, why)) << why;
    EXPECT_TRUE(u.empty());
}

} // namespace unverified_test
