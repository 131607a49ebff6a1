// The check of a guessed deleted file: whole files of the formats that can vouch for them
// are accepted, the same files with another file's bytes in their middle are refused, and
// formats that see only an end are refused with nothing copied. The candidate is given by
// a source that counts what it hands over, as the FAT reader's would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>
#include <fcntl.h>
#include <unistd.h>

#include "carve/candidate_check.h"
#include "core/velto_session.h"
#include "formats/recognizer_kit.h"
#include "logcapture.h"

using recognizer_kit::Bytes;

namespace {

// A candidate of size bytes, made piece by piece (4096 bytes, as a cluster) by at(offset).
struct Source {
    uint64_t size;
    std::function<unsigned char(uint64_t)> at;
    int runs = 0;
    std::vector<uint64_t> given; // per run
    std::function<void(uint64_t)> on_piece; // told the bytes given so far in the run

    Source(const uint64_t n, std::function<unsigned char(uint64_t)> byte) : size(n), at(std::move(byte)) {}

    static bool give(void *context, file_piece_sink sink, void *sink_context) {
        Source *s = (Source *)context;
        s->runs++;
        s->given.push_back(0);
        std::vector<char> piece(4096);
        for (uint64_t done = 0; done < s->size;) {
            const uint32_t n = s->size - done < piece.size() ? (uint32_t)(s->size - done) : 4096;
            for (uint32_t i = 0; i < n; i++)
                piece[i] = (char)s->at(done + i);
            s->given.back() += n;
            done += n;
            if (!sink(sink_context, piece.data(), n))
                return false;
            if (s->on_piece)
                s->on_piece(done);
        }
        return true;
    }
};

Source of(const Bytes &bytes) {
    return Source(bytes.size(), [bytes](uint64_t i) { return bytes[i]; });
}

bool accepts(Source &s) { return carve_candidate_accepts(nullptr, s.size, &Source::give, &s); }
bool accepts(const Bytes &bytes) {
    Source s = of(bytes);
    return accepts(s);
}

using recognizer_kit::text_of;

// The file with other bytes over its middle from a 512-byte boundary (at, else the one
// nearest its middle), its head and tail kept: the guess of a file whose middle clusters a
// later file took.
Bytes spliced(Bytes file, const Bytes &other, size_t at = 0) {
    size_t n = 512;
    if (at == 0) {
        at = file.size() / 2 / 512 * 512;
        n = file.size() - at - 512;
    }
    n = std::min(other.size(), n);
    std::copy(other.begin(), other.begin() + n, file.begin() + at);
    return file;
}

// The first 512-byte block past the first that holds the start of a PDF object ("N 0 obj")
// and ends before the last 32 bytes.
size_t object_block(const Bytes &pdf) {
    const std::string text(pdf.begin(), pdf.end());
    for (size_t at = text.find(" 0 obj"); at != std::string::npos; at = text.find(" 0 obj", at + 1)) {
        size_t start = at;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
            start--;
        const size_t block = start / 512 * 512;
        if (block >= 512 && block + 512 + 32 <= pdf.size())
            return block;
    }
    ADD_FAILURE() << "no object past the first block";
    return 1;
}

// A PDF whose every stream a check reads (written here, see pdf_of), as given or as qpdf
// rewrites it with options ("--object-streams=generate", "--linearize").
Bytes checked_pdf(const std::string &options = "");

struct Sample {
    const char *name;
    Bytes bytes;
};

std::vector<Sample> vouched_samples() {
    return {
        {"pdf (xref table)", checked_pdf()},
        {"pdf (linearized)", checked_pdf("--linearize")},
        {"pdf (xref stream)", checked_pdf("--object-streams=generate")},
        {"jpeg", recognizer_kit::sample("photo-baseline.jpg", "pictures")},
        {"jpeg (progressive)", recognizer_kit::sample("photo-progressive.jpg", "pictures")},
        {"png", recognizer_kit::sample("picture.png", "pictures")},
        {"zip", recognizer_kit::sample("plain.zip", "zip")},
        {"zip64", recognizer_kit::sample("zip64.zip", "zip")},
        {"zip (descriptors)", recognizer_kit::sample("stream.zip", "zip")},
    };
}

// A JPEG made at test time: the baseline photo's picture, turned (when turned) and made
// again with options (cjpeg's, or ImageMagick's when convert is set).
Bytes jpeg_made(const std::string &name, const std::string &options, const bool turned = false,
                const bool convert = false) {
    const std::string photo = recognizer_kit::samples_dir("pictures") + "/photo-baseline.jpg";
    const std::string out = ::testing::TempDir() + "/candidate-" + std::to_string(getpid()) + "-" + name + ".jpg";
    const std::string ppm = ::testing::TempDir() + "/candidate-" + std::to_string(getpid()) + "-" + name + ".ppm";
    std::string command = "convert '" + photo + "'" + (turned ? " -rotate 90" : "") + " ppm:'" + ppm + "' && ";
    command += convert ? "convert '" + ppm + "' " + options + " '" + out + "'"
                       : "cjpeg " + options + " '" + ppm + "' > '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return recognizer_kit::read_file(out);
}

// Where a JPEG's first scan's coded data starts: past the start-of-scan segment.
size_t coded_data_start(const Bytes &jpeg) {
    for (size_t p = 2; p + 4 < jpeg.size();) {
        if (jpeg[p] != 0xFF)
            break;
        const size_t length = (size_t)jpeg[p + 2] << 8 | jpeg[p + 3];
        if (jpeg[p + 1] == 0xDA)
            return p + 2 + length;
        p += 2 + length;
    }
    ADD_FAILURE() << "no scan";
    return 0;
}

// The JPEG with n bytes of another JPEG's coded data (from the middle of its first scan)
// over its own from a 512-byte boundary in the middle of its first scan: the guess of a
// photo whose middle clusters another photo took.
Bytes foreign_coded_data(const Bytes &own, const Bytes &other, const size_t n = 1024) {
    const size_t start = coded_data_start(own);
    const size_t at = (start + (own.size() - start) / 3) / 512 * 512;
    const size_t from = coded_data_start(other) + 700;
    EXPECT_GT(own.size(), at + n + 1024);
    EXPECT_GT(other.size(), from + n);
    Bytes out = own;
    std::copy(other.begin() + from, other.begin() + from + n, out.begin() + at);
    return out;
}

Bytes zlib_of(const Bytes &plain) {
    uLongf n = compressBound(plain.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, plain.data(), plain.size(), 9), Z_OK);
    out.resize(n);
    return out;
}

// A zlib stream that inflates to chunks * 16 MiB zeros, of about chunks * 16 KiB: after a
// full flush a deflate stream's state is that of its start, so the same chunk of zeros is
// packed to the same bytes each time.
Bytes zeros_bomb(const size_t chunks) {
    const Bytes zeros(16u << 20, 0);
    z_stream z = {};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    Bytes chunk(deflateBound(&z, zeros.size()) + 64);
    auto pack = [&](const int flush) {
        z.next_in = (Bytef *)zeros.data();
        z.avail_in = flush == Z_FINISH ? 0 : (uInt)zeros.size();
        z.next_out = chunk.data();
        z.avail_out = (uInt)chunk.size();
        deflate(&z, flush);
        return Bytes(chunk.begin(), chunk.begin() + (chunk.size() - z.avail_out));
    };
    const Bytes first = pack(Z_FULL_FLUSH); // the zlib header, then the chunk
    const Bytes again = pack(Z_FULL_FLUSH);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin() + 2));
    Bytes out(first.begin(), first.begin() + 2);
    for (size_t i = 0; i < chunks; i++)
        out.insert(out.end(), again.begin(), again.end());
    Bytes end = pack(Z_FINISH);
    deflateEnd(&z);
    // The checksum of the zeros: its sum of bytes stays 1, its sum of sums is their count.
    const uint64_t count = (uint64_t)chunks << 24;
    const uint32_t adler = (uint32_t)(count % 65521) << 16 | 1;
    end.resize(end.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        end.push_back((unsigned char)(adler >> shift));
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// A one-page PDF written here: its content stream and its picture's stream each given as
// their dictionary's own keys and their bytes, with a cross-reference table.
Bytes pdf_of(const std::string &content_keys, const Bytes &content, const std::string &image_keys,
             const Bytes &image) {
    std::vector<Bytes> objects;
    auto text = [](const std::string &t) { return Bytes(t.begin(), t.end()); };
    objects.push_back(text("<< /Type /Catalog /Pages 2 0 R >>"));
    objects.push_back(text("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"));
    objects.push_back(text("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                           "/Resources << /XObject << /Im1 5 0 R >> >> >>"));
    for (const auto &[keys, data] : {std::make_pair(content_keys, content), std::make_pair(image_keys, image)}) {
        Bytes o = text("<< " + keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
        o.insert(o.end(), data.begin(), data.end());
        const Bytes end = text("\nendstream");
        o.insert(o.end(), end.begin(), end.end());
        objects.push_back(o);
    }
    Bytes out = text("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    std::vector<size_t> offsets;
    for (size_t n = 0; n < objects.size(); n++) {
        offsets.push_back(out.size());
        const Bytes head = text(std::to_string(n + 1) + " 0 obj\n");
        const Bytes tail = text("\nendobj\n");
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), objects[n].begin(), objects[n].end());
        out.insert(out.end(), tail.begin(), tail.end());
    }
    const size_t xref = out.size();
    std::string table = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t o : offsets) {
        char row[24];
        snprintf(row, sizeof(row), "%010zu 00000 n \n", o);
        table += row;
    }
    table += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
             std::to_string(xref) + "\n%%EOF\n";
    const Bytes t = text(table);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

std::string image_keys(const std::string &filter) {
    return "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
           "/BitsPerComponent 8 /Filter " + filter;
}

// A page of text lines, as a content stream holds them.
Bytes page_text(const size_t n) {
    std::string page;
    for (int k = 0; page.size() < n; k++)
        page += "BT /F1 9 Tf 40 " + std::to_string(780 - 11 * (k % 60)) + " Td (Bericht Seite 1 Zeile " +
                std::to_string(k) + ") Tj ET\n";
    return Bytes(page.begin(), page.begin() + n);
}

Bytes checked_pdf(const std::string &options) {
    const Bytes pdf = pdf_of("/Filter /FlateDecode", zlib_of(page_text(6000)), image_keys("/DCTDecode"),
                             recognizer_kit::sample("photo-baseline.jpg", "pictures"));
    if (options.empty())
        return pdf;
    const std::string in = ::testing::TempDir() + "/candidate-" + std::to_string(getpid()) + "-plain.pdf";
    const std::string out = ::testing::TempDir() + "/candidate-" + std::to_string(getpid()) + "-qpdf" + options + ".pdf";
    FILE *f = fopen(in.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(pdf.data(), 1, pdf.size(), f);
    fclose(f);
    const std::string command = "qpdf " + options + " '" + in + "' '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return recognizer_kit::read_file(out);
}

} // namespace

TEST(CandidateCheck, WholeFilesAreAcceptedAndFilesWithOtherBytesInTheirMiddleAreNot) {
    const Bytes text = text_of(4096);
    const Bytes jpeg_head = recognizer_kit::sample("photo-exif.jpg", "pictures");
    const Bytes pdf_head = recognizer_kit::sample("linear.pdf", "documents");
    for (const Sample &s : vouched_samples()) {
        SCOPED_TRACE(s.name);
        ASSERT_GT(s.bytes.size(), 2000u);
        EXPECT_TRUE(accepts(s.bytes));
        // In a PDF, one block over the start of an object (past its first block and
        // before its trailer).
        const size_t at = s.bytes[0] == '%' ? object_block(s.bytes) : 0;
        ASSERT_EQ(at % 512, 0u);
        EXPECT_FALSE(accepts(spliced(s.bytes, text, at))) << "text in the middle";
        // The head of a file of the same kind, as a later photo or document would leave.
        const Bytes &own = s.bytes[0] == 0xFF ? jpeg_head : pdf_head;
        EXPECT_FALSE(accepts(spliced(s.bytes, own, at))) << "another file's head in the middle";
    }
}

TEST(CandidateCheck, FormatsThatSeeOnlyAnEndAreRefusedWithNothingCopied) {
    Bytes mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                 'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
    const Bytes xml = recognizer_kit::sample("fonts.xml", "text");
    srand(7);
    while (mp4.size() < 300000)
        mp4.push_back((unsigned char)rand());
    const Bytes ps = [] {
        std::string t = "%!PS-Adobe-3.0\n%%Pages: 1\n";
        while (t.size() < 9000)
            t += "72 700 moveto (Hello) show\n";
        t += "showpage\n%%EOF\n";
        return Bytes(t.begin(), t.end());
    }();
    for (const Sample &s : {Sample{"xml", xml}, Sample{"xml with text in its middle", spliced(xml, text_of(1024))},
                            Sample{"postscript", ps}}) {
        SCOPED_TRACE(s.name);
        Source src = of(s.bytes);
        EXPECT_FALSE(accepts(src));
        // Only the head was read, to pick the recogniser.
        EXPECT_EQ(src.runs, 1);
        EXPECT_LE(src.given[0], 65536u + 4096u);
    }
    // An MP4 has a whole-file check: its copy ends where its data check finds no box.
    Source src = of(mp4);
    EXPECT_FALSE(accepts(src));
    EXPECT_LE(src.given.back(), 65536u + 4096u);
}

TEST(CandidateCheck, TheCopyStopsAtTheFirstBlockItsDataCheckRefuses) {
    // A photo's first 8 KiB, then bytes that no JPEG holds (FF before a start of image),
    // for a candidate of 40 MiB.
    const Bytes photo = recognizer_kit::sample("photo-baseline.jpg", "pictures");
    ASSERT_GT(photo.size(), 8192u);
    Source s(40u << 20, [&photo](uint64_t i) -> unsigned char {
        return i < 8192 ? photo[i] : (i % 7 == 0 ? 0xFF : i % 7 == 1 ? 0xD8 : 0x11);
    });
    EXPECT_FALSE(accepts(s));
    ASSERT_EQ(s.runs, 2);
    EXPECT_LE(s.given[1], 8192u + 2 * 4096u);

    // Past the format's largest size (50 MiB for a JPEG): nothing is copied.
    Source big(60u << 20, [&photo](uint64_t i) -> unsigned char { return i < photo.size() ? photo[i] : 0; });
    EXPECT_FALSE(accepts(big));
    EXPECT_EQ(big.runs, 1);
}

TEST(CandidateCheck, AStopRequestEndsTheCopy) {
    velto_session_t *saved = global_vaz_velto_session;
    global_vaz_velto_session = new_velto_session();
    // A ZIP would be accepted whole; the request comes once 8 KiB of the copy are given.
    const Bytes zip = recognizer_kit::sample("boundary.zip", "zip");
    ASSERT_GT(zip.size(), 16384u);
    ASSERT_TRUE(accepts(zip));
    Source s = of(zip);
    s.on_piece = [&s](uint64_t done) {
        if (s.runs == 2 && done >= 8192)
            set_velto_session_flags(global_vaz_velto_session, VELTO_SESSION_FLAG_STOP);
    };
    EXPECT_FALSE(accepts(s));
    ASSERT_EQ(s.runs, 2);
    EXPECT_LE(s.given[1], 8192u + 4096u);
    free_velto_session(global_vaz_velto_session);
    global_vaz_velto_session = saved;
}

// One folder a process for the files the tools make (tests run side by side, in this build
// and others, over the one temporary folder); it goes when the process ends.
struct made_folder {
    const std::string path = ::testing::TempDir() + "/candidate-made-" + std::to_string(getpid());
    made_folder() { std::system(("mkdir -p '" + path + "'").c_str()); }
    ~made_folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};
const std::string &made_dir() {
    static const made_folder folder;
    return folder.path;
}

// The output of a shell command run in the process's folder, read from out there.
Bytes made_by(const std::string &command, const std::string &out) {
    const std::string &dir = made_dir();
    const std::string line = "cd '" + dir + "' && " + command;
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return recognizer_kit::read_file(dir + "/" + out);
}

// The JPEG with its frame header declaring width x height pixels.
Bytes declaring(Bytes jpeg, const unsigned int width, const unsigned int height) {
    for (size_t p = 2; p + 9 < jpeg.size();) {
        const unsigned char m = jpeg[p + 1];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            jpeg[p + 5] = (unsigned char)(height >> 8), jpeg[p + 6] = (unsigned char)height;
            jpeg[p + 7] = (unsigned char)(width >> 8), jpeg[p + 8] = (unsigned char)width;
            return jpeg;
        }
        p += 2 + ((size_t)jpeg[p + 2] << 8 | jpeg[p + 3]);
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// The segments of a JPEG from its start: each marker segment, a scan's with its coded data.
std::vector<Bytes> segments_of(const Bytes &jpeg) {
    std::vector<Bytes> out = {Bytes(jpeg.begin(), jpeg.begin() + 2)};
    size_t p = 2;
    while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xD9) {
        size_t end = p + 2 + ((size_t)jpeg[p + 2] << 8 | jpeg[p + 3]);
        if (jpeg[p + 1] == 0xDA)
            while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 &&
                                              (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
                end++;
        out.emplace_back(jpeg.begin() + p, jpeg.begin() + end);
        p = end;
    }
    return out;
}

// A progressive JPEG of scans scans, of one picture's coefficients: the DC of its three
// components in one scan, then the AC coefficients one at a time, each in successive
// approximation from its eleventh bit down. jpegtran writes at most 100 scans a file, each
// with its own Huffman tables, so the scans are taken from the files of several scripts
// over the same coefficients (nine coefficients each).
Bytes jpeg_of_scans(const int scans) {
    const std::string &dir = made_dir();
    made_by("convert -seed 3 -size 64x48 plasma:fractal ppm:- | cjpeg -quality 90 > scans-base.jpg", "scans-base.jpg");
    Bytes out;
    int n = 0;
    for (int part = 0; n < scans; part++) {
        std::string script = "0,1,2: 0-0, 0, 0;\n";
        for (int q = 9 * part; q < 9 * part + 9; q++)
            for (int al = 10; al >= 0; al--)
                script += std::to_string(q / 63) + ": " + std::to_string(q % 63 + 1) + "-" +
                          std::to_string(q % 63 + 1) + ", " + (al == 10 ? "0" : std::to_string(al + 1)) + ", " +
                          std::to_string(al) + ";\n";
        const std::string name = "scans" + std::to_string(part);
        FILE *f = fopen((dir + "/" + name + ".txt").c_str(), "w");
        EXPECT_NE(f, nullptr);
        fputs(script.c_str(), f);
        fclose(f);
        const std::vector<Bytes> segments =
            segments_of(made_by("jpegtran -scans " + name + ".txt scans-base.jpg > " + name + ".jpg", name + ".jpg"));
        // The first file's head and DC scan, then every file's AC scans, with their tables.
        bool past_dc = false;
        for (const Bytes &s : segments) {
            const bool scan = s.size() > 1 && s[1] == 0xDA;
            if ((part == 0 || past_dc) && n < scans) {
                out.insert(out.end(), s.begin(), s.end());
                n += scan ? 1 : 0;
            }
            past_dc = past_dc || scan;
        }
        EXPECT_LT(part, 30);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// The JPEG with bytes added at the end of its first segment of marker m whose data starts
// with id, its length grown to hold them.
Bytes grown_segment(Bytes jpeg, const unsigned char m, const std::string &id, const Bytes &added) {
    for (size_t p = 2; p + 4 < jpeg.size() && jpeg[p + 1] != 0xDA;) {
        const size_t length = (size_t)jpeg[p + 2] << 8 | jpeg[p + 3];
        if (jpeg[p + 1] == m && std::equal(id.begin(), id.end(), jpeg.begin() + p + 4)) {
            EXPECT_LE(length + added.size(), 65535u);
            jpeg.insert(jpeg.begin() + p + 2 + length, added.begin(), added.end());
            jpeg[p + 2] = (unsigned char)((length + added.size()) >> 8);
            jpeg[p + 3] = (unsigned char)(length + added.size());
            return jpeg;
        }
        p += 2 + length;
    }
    ADD_FAILURE() << "no such segment";
    return jpeg;
}

TEST(CandidateCheck, EveryScanOfAJpegIsDecodedAndAnotherPhotosCodedDataIsRefused) {
    struct Kind {
        const char *name;
        std::string options;
        bool convert;
    };
    const std::vector<Kind> kinds = {
        {"baseline", "-quality 85", false},
        {"progressive", "-quality 85 -progressive", false},
        {"arithmetic", "-quality 85 -arithmetic", false},
        {"restart", "-quality 85 -restart 1", false},
        // Tables and restart intervals between their scans.
        {"arithmetic progressive", "-quality 85 -arithmetic -progressive", false},
        {"progressive, restart in rows", "-quality 85 -progressive -restart 1", false},
        {"cmyk", "-colorspace CMYK -quality 85", true},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const Bytes own = jpeg_made(k.name, k.options, false, k.convert);
        const Bytes other = jpeg_made(std::string(k.name) + "-turned", k.options, true, k.convert);
        ASSERT_GT(own.size(), 8192u);
        EXPECT_TRUE(accepts(own));
        // Another photo's coded data over a cluster or two of its own.
        EXPECT_FALSE(accepts(foreign_coded_data(own, other, 512))) << "512 bytes";
        EXPECT_FALSE(accepts(foreign_coded_data(own, other, 2048))) << "2048 bytes";
        // Past its end-of-image marker, the candidate goes on.
        Bytes longer = own;
        longer.insert(longer.end(), other.begin(), other.begin() + 1024);
        EXPECT_FALSE(accepts(longer)) << "bytes past its end";
    }
}

TEST(CandidateCheck, AJpegDecodesNoMoreBlocksThanItsBytesMayCode) {
    // An arithmetic coder spends next to nothing on an even block: a few hundred bytes
    // declare 65,500 x 65,500 pixels that libjpeg decodes without a warning, for seconds.
    // cjpeg's most even pictures still pass: all grey at quality 100, 4:4:4.
    const std::string grey = "convert -size 2048x2048 xc:gray50 ppm:- | cjpeg -quality 100 -sample 1x1 ";
    struct Case {
        const char *name;
        Bytes jpeg;
        bool vouched;
    };
    const std::vector<Case> cases = {
        {"grey, progressive", made_by(grey + "-progressive > grey-p.jpg", "grey-p.jpg"), true},
        {"grey, arithmetic progressive", made_by(grey + "-arithmetic -progressive > grey-ap.jpg", "grey-ap.jpg"),
         true},
        {"grey, arithmetic, declaring 65500 x 65500",
         declaring(made_by("convert -size 64x64 xc:gray50 pgm:- | cjpeg -grayscale -arithmetic > flat.jpg",
                           "flat.jpg"),
                   65500, 65500),
         false},
        {"cmyk, arithmetic, declaring 65500 x 65500",
         declaring(made_by("convert -size 64x64 xc:gray50 -colorspace CMYK -quality 90 flat-cmyk.jpg && "
                           "jpegtran -arithmetic flat-cmyk.jpg > flat-cmyk-a.jpg",
                           "flat-cmyk-a.jpg"),
                   65500, 65500),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(accepts(c.jpeg), c.vouched);
        // Only a guard against a hang: the speed itself is the benchmark's.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
        EXPECT_NE(log.text().find(c.vouched ? "decoded whole: " : "blocks decoded from its first"),
                  std::string::npos)
            << log.text();
    }
}

TEST(CandidateCheck, AJpegOfMoreThanAThousandScansIsRefused) {
    EXPECT_TRUE(accepts(jpeg_of_scans(1000)));
    LogCapture log;
    EXPECT_FALSE(accepts(jpeg_of_scans(1001)));
    EXPECT_NE(log.text().find("more than 1000 scans"), std::string::npos) << log.text();
}

TEST(CandidateCheck, AJpegVouchesOnlyForTheSegmentsItsWalksRead) {
    // Exif as its TIFF structure (entries, their values, the thumbnail decoded), XMP as a
    // packet of text, an ICC profile by its header and tag table (in one chunk or several);
    // bytes no walk reads (padding, a comment, a segment of another kind) are taken as they
    // stand and left unverified, whatever they hold.
    const std::string photo = recognizer_kit::samples_dir("pictures") + "/photo-baseline.jpg";
    const std::string exif = recognizer_kit::samples_dir("pictures") + "/photo-exif.jpg";
    const std::string icc = "/usr/share/color/icc/ghostscript/";
    const std::string ppm = "convert '" + photo + "' ppm:- | ";
    const Bytes exif_photo = recognizer_kit::read_file(exif);
    const Bytes xmp_photo =
        made_by("cp '" + photo + "' xmp.jpg && exiftool -q -overwrite_original '-XMP-dc:Title=Harbour at dusk' "
                "'-XMP-dc:Description=The north pier from the station' -XMP-dc:Subject=harbour xmp.jpg",
                "xmp.jpg");
    const Bytes padded_thumbnail = made_by(
        "convert -size 80x60 xc:gray60 padded.jpg && head -c 8192 /dev/zero >> padded.jpg && cp '" + photo +
            "' thumb-zeros.jpg && exiftool -q -overwrite_original '-ThumbnailImage<=padded.jpg' thumb-zeros.jpg",
        "thumb-zeros.jpg");
    const std::string text(2048, 'a');
    struct Case {
        const char *name;
        Bytes jpeg;
        bool vouched;
    };
    const std::vector<Case> cases = {
        {"exiftool: Exif date, maker and thumbnail", exif_photo, true},
        {"exiftool: XMP", xmp_photo, true},
        {"ImageMagick, the Exif photo made again", made_by("convert '" + exif + "' -quality 90 im.jpg", "im.jpg"),
         true},
        {"cjpeg: an ICC profile", made_by(ppm + "cjpeg -icc " + icc + "esrgb.icc > icc.jpg", "icc.jpg"), true},
        {"cjpeg: an ICC profile in three chunks",
         made_by(ppm + "cjpeg -icc " + icc + "default_cmyk.icc > icc3.jpg", "icc3.jpg"), true},
        {"8 KB of zeros in the Exif segment", grown_segment(exif_photo, 0xE1, std::string("Exif\0\0", 6), Bytes(8192, 0)),
         true},
        {"another file's text in the Exif segment",
         grown_segment(exif_photo, 0xE1, std::string("Exif\0\0", 6), text_of(4096)), true},
        {"8 KB of zeros after the Exif thumbnail's end, inside its length", padded_thumbnail, true},
        {"zeros in the XMP packet", grown_segment(xmp_photo, 0xE1, "http://ns.adobe.com/xap/1.0/", Bytes(2048, 0)),
         false},
        {"a zero after the XMP packet, as some writers end it",
         grown_segment(xmp_photo, 0xE1, "http://ns.adobe.com/xap/1.0/", Bytes(1, 0)), true},
        // Text, taken whatever its length and left unverified.
        {"a comment of 2 KB", made_by(ppm + "cjpeg | wrjpgcom -comment '" + text + "' > com.jpg", "com.jpg"), true},
        {"2 KB of zeros in a comment", grown_segment(made_by(ppm + "cjpeg | wrjpgcom -comment x > com0.jpg", "com0.jpg"),
                                                       0xFE, "x", Bytes(2048, 0)),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepts(c.jpeg), c.vouched);
    }
}

TEST(CandidateCheck, ManyAtOnceAnswerAsEachAlone) {
    // The checks of a run (a volume's claims): single-scan JPEGs decode on worker threads,
    // the others as one check does; each answer is its own, whatever the order.
    const Bytes text = text_of(4096);
    std::vector<std::pair<std::string, Bytes>> cases;
    std::vector<bool> want;
    for (const Sample &s : vouched_samples()) {
        cases.push_back({s.name, s.bytes});
        want.push_back(true);
        const size_t at = s.bytes[0] == '%' ? object_block(s.bytes) : 0;
        cases.push_back({std::string(s.name) + " with text", spliced(s.bytes, text, at)});
        want.push_back(false);
    }
    const std::pair<std::string, std::string> kinds[] = {
        {"many-baseline", "-quality 85"},
        {"many-progressive", "-quality 85 -progressive"},
        {"many-restart", "-quality 85 -restart 1"},
    };
    for (const auto &k : kinds) {
        const Bytes own = jpeg_made(k.first, k.second);
        const Bytes other = jpeg_made(k.first + "-turned", k.second, true);
        cases.push_back({k.first, own});
        want.push_back(true);
        cases.push_back({k.first + " with another's data", foreign_coded_data(own, other, 2048)});
        want.push_back(false);
    }
    std::vector<Source> sources;
    for (const auto &c : cases)
        sources.push_back(of(c.second));
    std::vector<uint64_t> sizes;
    std::vector<candidate_source> gives(cases.size(), &Source::give);
    std::vector<void *> contexts;
    for (Source &src : sources) {
        sizes.push_back(src.size);
        contexts.push_back(&src);
    }
    std::unique_ptr<bool[]> got(new bool[cases.size()]);
    carve_candidate_accepts_many(nullptr, cases.size(), sizes.data(), gives.data(), contexts.data(),
                                 got.get());
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(got[i], want[i]) << cases[i].first;
        EXPECT_EQ(accepts(cases[i].second), want[i]) << cases[i].first << ", alone";
    }
}

TEST(CandidateCheck, APdfVouchesForEveryStreamItReadsAndTakesTheOthersAsTheyStand) {
    const Bytes photo = recognizer_kit::sample("photo-baseline.jpg", "pictures");
    const Bytes turned = jpeg_made("pdf-turned", "-quality 85", true);
    const Bytes text = page_text(3000);
    const Bytes small(text.begin(), text.begin() + 400);
    const Bytes hex = [&] {
        Bytes h;
        for (const unsigned char c : text)
            for (const char d : {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]})
                h.push_back((unsigned char)d);
        h.push_back('>');
        return h;
    }();
    struct Case {
        const char *name;
        Bytes pdf;
        bool vouched;
    };
    const std::vector<Case> cases = {
        {"flate text, a DCT picture", pdf_of("/Filter /FlateDecode", zlib_of(text), image_keys("/DCTDecode"), photo), true},
        {"flate text, a picture deflated over DCT",
         pdf_of("/Filter /FlateDecode", zlib_of(text), image_keys("[/FlateDecode /DCTDecode]"), zlib_of(photo)), true},
        // Streams no check decodes: taken as they stand (left unverified) where each ends
        // as its length says.
        {"a short plain stream", pdf_of("", small, image_keys("/DCTDecode"), photo), true},
        {"a long plain stream", pdf_of("", text, image_keys("/DCTDecode"), photo), true},
        {"a long hex stream", pdf_of("/Filter /ASCIIHexDecode", hex, image_keys("/DCTDecode"), photo), true},
        {"another photo's coded data in the DCT stream",
         pdf_of("/Filter /FlateDecode", zlib_of(text), image_keys("/DCTDecode"), foreign_coded_data(photo, turned)),
         false},
        {"another photo's coded data under Flate",
         pdf_of("/Filter /FlateDecode", zlib_of(text), image_keys("[/FlateDecode /DCTDecode]"),
                zlib_of(foreign_coded_data(photo, turned))),
         false},
        {"a DCT stream cut short", pdf_of("/Filter /FlateDecode", zlib_of(text), image_keys("/DCTDecode"),
                                          Bytes(photo.begin(), photo.end() - 600)),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepts(c.pdf), c.vouched);
    }
    // Ghostscript's page holds its XMP metadata as a plain stream of over 1 KiB: read as
    // the packet it is.
    EXPECT_TRUE(accepts(recognizer_kit::sample("print.pdf", "documents")));
}

TEST(CandidateCheck, AFlateStreamThatInflatesFarPastItsBytesIsRefused) {
    // 4 GiB of zeros from about 4 MiB; the page's own stream as a control.
    const Bytes photo = recognizer_kit::sample("photo-baseline.jpg", "pictures");
    const Bytes bomb = zeros_bomb(256);
    ASSERT_LT(bomb.size(), 5u << 20);
    const Bytes small_bomb = zeros_bomb(1); // 16 MiB from 16 KiB: within the allowance
    EXPECT_TRUE(accepts(pdf_of("/Filter /FlateDecode", small_bomb, image_keys("/DCTDecode"), photo)));
    EXPECT_FALSE(accepts(pdf_of("/Filter /FlateDecode", bomb, image_keys("/DCTDecode"), photo)));
}

TEST(CandidateCheck, AnXrefStreamListingMoreObjectsThanTheFileHasBytesIsRefused) {
    // One cross-reference stream of /Size 67108864 and /W [0 1 0]: 64 MiB of one-byte rows
    // (zeros), each an object in use.
    const Bytes rows = zeros_bomb(4);
    std::string head = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    const size_t xref = head.size();
    head += "2 0 obj\n<< /Type /XRef /Size 67108864 /W [0 1 0] /Root 1 0 R /Filter /FlateDecode /Length " +
            std::to_string(rows.size()) + " >>\nstream\n";
    Bytes pdf(head.begin(), head.end());
    pdf.insert(pdf.end(), rows.begin(), rows.end());
    const std::string tail = "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    pdf.insert(pdf.end(), tail.begin(), tail.end());
    EXPECT_FALSE(accepts(pdf));
}


// A file already written is answered as its bytes are when a source hands them over, read
// in place of a copy and never written; large ones (a JPEG of some MB, a Java archive) have
// their whole-file check run beside the format's file check. A file shorter than the size
// asked about is refused.
TEST(CandidateCheck, AWrittenFileIsAnsweredAsItsBytesAre) {
    const Bytes text = text_of(4096);
    std::vector<std::pair<std::string, Bytes>> cases;
    for (const Sample &s : vouched_samples()) {
        cases.push_back({s.name, s.bytes});
        const size_t at = s.bytes[0] == '%' ? object_block(s.bytes) : 0;
        cases.push_back({std::string(s.name) + " with text", spliced(s.bytes, text, at)});
    }
    const Bytes large = jpeg_made("large", "-resize 400% -seed 7 +noise Gaussian -quality 98", false, true);
    ASSERT_GT(large.size(), 1u << 20);
    cases.push_back({"large jpeg", large});
    cases.push_back({"large jpeg with text", spliced(large, text, 1u << 20)});
    // A Photoshop resource block that runs past its segment: refused by the walk of its
    // segments, whose reason is its thread's own text.
    Bytes unread(large.begin(), large.begin() + 2);
    const std::string block = std::string("Photoshop 3.0\0" "8BIM\x04\x04\0\0\0\x01\0\0", 26) + std::string(64, 'x');
    const unsigned char app13[] = {0xFF, 0xED, (unsigned char)((block.size() + 2) >> 8),
                                   (unsigned char)(block.size() + 2)};
    unread.insert(unread.end(), app13, app13 + 4);
    unread.insert(unread.end(), block.begin(), block.end());
    unread.insert(unread.end(), large.begin() + 2, large.end());
    cases.push_back({"large jpeg with a broken Photoshop block", unread});
    cases.push_back({"many.jar", recognizer_kit::sample("many.jar", "zip")});
    cases.push_back({"many-data.jar", recognizer_kit::sample("many-data.jar", "zip")});
    const std::string path = ::testing::TempDir() + "/written-" + std::to_string(getpid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        FILE *w = fopen(path.c_str(), "wb");
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(fwrite(c.second.data(), 1, c.second.size(), w), c.second.size());
        fclose(w);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const bool alone = accepts(c.second);
        LogCapture capture;
        EXPECT_EQ(carve_candidate_accepts_file(nullptr, c.second.size(), fd), alone);
        if (c.first == "large jpeg with a broken Photoshop block") {
            EXPECT_FALSE(alone);
            EXPECT_NE(capture.text().find("refused: a resource block of its Photoshop segment runs past the segment"),
                      std::string::npos)
                << capture.text();
        }
        EXPECT_FALSE(carve_candidate_accepts_file(nullptr, c.second.size() + 512, fd));
        close(fd);
        EXPECT_EQ(recognizer_kit::read_file(path), c.second);
    }
    unlink(path.c_str());
}
