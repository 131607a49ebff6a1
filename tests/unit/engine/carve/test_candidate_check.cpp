// The check of a guessed deleted file: whole files of the formats that can vouch for them
// are accepted, the same files with another file's bytes in their middle are refused, and
// formats that see only an end are refused with nothing copied. The candidate is given by
// a source that counts what it hands over, as the FAT reader's would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

#include "carve/candidate_check.h"
#include "core/velto_session.h"
#include "formats/recognizer_kit.h"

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

Bytes text_of(const size_t n) {
    const std::string line = "Trackpoint 48.1372 11.5756 lat lon ele 519.0 Zeit 2024-05-01 ";
    Bytes b;
    while (b.size() < n)
        b.insert(b.end(), line.begin(), line.end());
    b.resize(n);
    return b;
}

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
    const std::string out = ::testing::TempDir() + "/candidate-" + name + ".jpg";
    const std::string ppm = ::testing::TempDir() + "/candidate-" + name + ".ppm";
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
    const std::string in = ::testing::TempDir() + "/candidate-plain.pdf";
    const std::string out = ::testing::TempDir() + "/candidate-qpdf" + options + ".pdf";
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
                            Sample{"postscript", ps}, Sample{"mp4", mp4}}) {
        SCOPED_TRACE(s.name);
        Source src = of(s.bytes);
        EXPECT_FALSE(accepts(src));
        // Only the head was read, to pick the recogniser.
        EXPECT_EQ(src.runs, 1);
        EXPECT_LE(src.given[0], 65536u + 4096u);
    }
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

TEST(CandidateCheck, APdfVouchesOnlyWhenEveryStreamIsRead) {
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
        {"a short plain stream", pdf_of("", small, image_keys("/DCTDecode"), photo), true},
        {"a long plain stream", pdf_of("", text, image_keys("/DCTDecode"), photo), false},
        {"a long hex stream", pdf_of("/Filter /ASCIIHexDecode", hex, image_keys("/DCTDecode"), photo), false},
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
