// The check of a guessed deleted file: whole files of the formats that can vouch for them
// are accepted, the same files with another file's bytes in their middle are refused, and
// formats that see only an end are refused with nothing copied. The candidate is given by
// a source that counts what it hands over, as the FAT reader's would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

Bytes xref_stream_pdf() {
    const std::string dir = recognizer_kit::samples_dir("documents");
    const std::string out = ::testing::TempDir() + "/candidate-objstm.pdf";
    const std::string command = "qpdf --object-streams=generate '" + dir + "/print.pdf' '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return recognizer_kit::read_file(out);
}

struct Sample {
    const char *name;
    Bytes bytes;
};

std::vector<Sample> vouched_samples() {
    return {
        {"pdf (xref table)", recognizer_kit::sample("print.pdf", "documents")},
        {"pdf (linearized)", recognizer_kit::sample("linear.pdf", "documents")},
        {"pdf (xref stream)", xref_stream_pdf()},
        {"jpeg", recognizer_kit::sample("photo-baseline.jpg", "pictures")},
        {"jpeg (progressive)", recognizer_kit::sample("photo-progressive.jpg", "pictures")},
        {"png", recognizer_kit::sample("picture.png", "pictures")},
        {"zip", recognizer_kit::sample("plain.zip", "zip")},
        {"zip64", recognizer_kit::sample("zip64.zip", "zip")},
        {"zip (descriptors)", recognizer_kit::sample("stream.zip", "zip")},
    };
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
