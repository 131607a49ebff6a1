// Matroska and Magic Lantern video: crafted EBML headers through the signature index
// (document types, Segment sizes known, unknown or out of reach, DocType elements that do
// not fit), the EBML integer reader, and MLV block chains (parts of split recordings,
// chains that end early, blocks that do not advance).
#include <gtest/gtest.h>

#include <string>

#include "carve/file_list.h"
#include "formats/file_mkv.h"
#include "formats/file_mlv.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

// An EBML element size of the given length in bytes (1 to 8).
std::string ebml_size(uint64_t value, int length) {
    std::string s(length, '\0');
    for (int i = length - 1; i >= 0; i--, value >>= 8)
        s[i] = static_cast<char>(value & 0xFF);
    s[0] = static_cast<char>(s[0] | (0x80 >> (length - 1)));
    return s;
}

const std::string ebml_id("\x1A\x45\xDF\xA3", 4);
const std::string segment_id("\x18\x53\x80\x67", 4);

// The EBML header element around the given data.
std::string ebml_header(const std::string &data) {
    return ebml_id + ebml_size(data.size(), 1) + data;
}

// Header data with a version element and the document type.
std::string header_data(const std::string &doctype) {
    return std::string("\x42\x86\x81\x01", 4) + "\x42\x82" + ebml_size(doctype.size(), 1) + doctype +
           std::string("\x42\x87\x81\x04", 4);
}

// A file: the EBML header, a Segment of payload bytes whose size takes size_length bytes.
std::string ebml_file(const std::string &doctype, size_t payload, int size_length = 8) {
    return ebml_header(header_data(doctype)) + segment_id + ebml_size(payload, size_length) + std::string(payload, 's');
}

// MLV blocks: a 16-byte header (type, size, time stamp) and the rest of the block.
std::string mlv_block(const char *type, uint32_t size) {
    return std::string(type, 4) + le32(size) + std::string(8, '\0') + std::string(size - 16, 'v');
}

// The 52-byte file header of part file_num of file_count.
std::string mlv_file_header(uint16_t file_num, uint16_t file_count, uint32_t block_size = 52) {
    std::string h = "MLVI" + le32(block_size) + std::string("v2.0\0\0\0\0", 8) + std::string(8, 'g');
    h += std::string(1, static_cast<char>(file_num & 0xFF)) + std::string(1, static_cast<char>(file_num >> 8));
    h += std::string(1, static_cast<char>(file_count & 0xFF)) + std::string(1, static_cast<char>(file_count >> 8));
    h += std::string(24, '\0');
    return h + std::string(block_size > 52 ? block_size - 52 : 0, '\0');
}

// A recording: the file header, then frames of 1000 bytes.
std::string mlv_file(uint16_t file_num, uint16_t file_count, int frames = 3) {
    std::string s = mlv_file_header(file_num, file_count) + mlv_block("RAWI", 180);
    for (int k = 0; k < frames; k++)
        s += mlv_block("VIDF", 1000);
    return s;
}

// Bytes that no block chain takes: the type is not letters and digits.
const std::string foreign = std::string(16, '\x01') + std::string(2000, '\x5A');

RECOGNIZER_SIGNATURES(mkv_signatures) {
    const std::string mkv = ebml_file("matroska", 700);
    const std::string mlv = mlv_file(0, 0);
    return {{.name = "mkv",
             .bytes = bytes(mkv + foreign),
             .format = &file_hint_mkv,
             .size = static_cast<int64_t>(mkv.size()),
             .signature = {0, 4}},
            {.name = "mlv",
             .bytes = bytes(mlv + foreign),
             .format = &file_hint_mlv,
             .size = static_cast<int64_t>(mlv.size()),
             .signature = {0, 4}}};
}

TEST(Mkv, EbmlHeaders) {
    const std::string webm = ebml_file("webm", 1000);
    // b: where the Segment's size integer starts.
    const int64_t b = static_cast<int64_t>(ebml_header(header_data("webm")).size()) + 4;
    std::string doctype_too_long = ebml_file("matroska", 700);
    doctype_too_long[11] = static_cast<char>(0x80 | 30); // past the end of the header's data
    std::string doctype_size_zero_byte = ebml_file("matroska", 700);
    doctype_size_zero_byte[11] = '\0';
    const std::string no_doctype = ebml_header(std::string("\x42\x86\x81\x01\x42\x87\x81\x04", 8)) + segment_id +
                                   ebml_size(700, 2) + std::string(700, 's');
    const std::string no_segment =
        ebml_header(header_data("matroska")) + "\x1F\x43\xB6\x75" + ebml_size(700, 2) + std::string(700, 's');
    // A DocType ID whose size byte would be the first byte after the header's data.
    const std::string doctype_at_end = ebml_header(std::string("\x42\x86\x81\x01\x42\x82", 6)) + segment_id +
                                       ebml_size(700, 2) + std::string(700, 's');
    run_cases({
        crafted_case("webm, Segment of 1000 bytes with an 8-byte size", &file_hint_mkv, webm + foreign, "webm",
                     b + 8 + 1000),
        crafted_case("matroska, 1-byte Segment size", &file_hint_mkv, ebml_file("matroska", 100, 1) + foreign, "mkv",
                     static_cast<int64_t>(ebml_file("matroska", 100, 1).size())),
        crafted_case("another document type", &file_hint_mkv, ebml_file("dvd", 900, 4) + foreign, "ebml",
                     static_cast<int64_t>(ebml_file("dvd", 900, 4).size())),
        crafted_case("document type that only starts with matroska", &file_hint_mkv,
                     ebml_file("matroskax", 900) + foreign, "ebml",
                     static_cast<int64_t>(ebml_file("matroskax", 900).size())),
        // An unknown size: the file has no end of its own.
        crafted_case("Segment of unknown size (8 bytes)", &file_hint_mkv,
                     ebml_header(header_data("matroska")) + segment_id +
                         std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + foreign,
                     "mkv", CARVED),
        crafted_case("Segment of unknown size (1 byte)", &file_hint_mkv,
                     ebml_header(header_data("webm")) + segment_id + "\xFF" + foreign, "webm", CARVED),
        crafted_case("cut short of its Segment", &file_hint_mkv, webm.substr(0, 700), "webm", 0, 0),
        crafted_case("DocType running past the header", &file_hint_mkv, doctype_too_long + foreign, nullptr, 0),
        crafted_case("DocType size of a zero byte", &file_hint_mkv, doctype_size_zero_byte + foreign, nullptr, 0),
        crafted_case("DocType size outside the header", &file_hint_mkv, doctype_at_end + foreign, nullptr, 0),
        crafted_case("no DocType", &file_hint_mkv, no_doctype + foreign, nullptr, 0),
        crafted_case("no Segment after the header", &file_hint_mkv, no_segment + foreign, nullptr, 0),
        crafted_case("header size of a zero byte", &file_hint_mkv, ebml_id + std::string(1, '\0') + foreign, nullptr,
                     0),
        crafted_case("Segment size of a zero byte", &file_hint_mkv,
                     ebml_header(header_data("webm")) + segment_id + std::string(1, '\0') + foreign, nullptr, 0),
    });
}

TEST(Mkv, HeaderSizeReachingPastTheBytesGiven) {
    // A header whose data size points far past the 65536 bytes a header check sees.
    const RecognizerIndex index({&file_hint_mkv});
    for (const std::string &size : {ebml_size(70000, 3), std::string("\x01\x00\xFF\xFF\xFF\xFF\xFF\xF0", 8),
                                    std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)}) {
        file_recovery_t fresh = idle_record();
        EXPECT_EQ(index.header(ebml_id + size + header_data("webm"), 0, fresh), nullptr);
    }
}

TEST(Mkv, EbmlIntegers) {
    const struct {
        std::string bytes;
        int length;
        uint64_t value;
    } cases[] = {
        {"\x81", 1, 1},
        {"\xFF", 1, 127},
        {"\x40\x02", 2, 2},
        {"\x3F\xFF\xFF", 3, 0x1FFFFF},
        {std::string("\x01\x00\x00\x00\x00\x00\x03\xE8", 8), 8, 1000},
        {std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), 8, 0x00FFFFFFFFFFFFFFull},
        {std::string(1, '\0'), -1, 0},
        {"\x40", -1, 0},                         // two bytes announced, one given
        {std::string("\x01\x00\x00", 3), -1, 0}, // eight announced
    };
    for (const auto &c : cases) {
        uint64_t value = 0;
        const int length = EBML_read_unsigned(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                              static_cast<unsigned int>(c.bytes.size()), &value);
        EXPECT_EQ(length, c.length) << c.bytes.size();
        if (c.length > 0) {
            EXPECT_EQ(value, c.value);
        }
    }
    uint64_t value = 0;
    EXPECT_EQ(EBML_read_unsigned(reinterpret_cast<const unsigned char *>("\x81"), 0, &value), -1);
}

TEST(Mlv, BlockChains) {
    const std::string whole = mlv_file(0, 0);
    const int64_t size = static_cast<int64_t>(whole.size());
    // A block that claims more than the disk holds: the file ends before it.
    const std::string claims_more = whole + mlv_block("VIDF", 1000).substr(0, 16) + std::string(100, 'v');
    std::string claims_more_sized = claims_more;
    claims_more_sized.replace(size + 4, 4, le32(5000));
    std::string zero_size = whole + mlv_block("VIDF", 1000);
    zero_size.replace(size + 4, 4, le32(0));
    run_cases({
        crafted_case("one file of its own", &file_hint_mlv, whole + foreign, "mlv", size),
        crafted_case("first of three parts", &file_hint_mlv, mlv_file(0, 3) + foreign, "mlv", size),
        crafted_case("part 2 of 3", &file_hint_mlv, mlv_file(2, 3) + foreign, "mlv", size),
        crafted_case("part 3 of 3", &file_hint_mlv, mlv_file(3, 3) + foreign, nullptr, 0),
        crafted_case("part 5 of 3", &file_hint_mlv, mlv_file(5, 3) + foreign, nullptr, 0),
        // A later part whose count is not known is a chain of blocks like the others.
        crafted_case("later part, count not known", &file_hint_mlv, mlv_file(2, 0) + foreign, "mlv", size),
        crafted_case("header block of 51 bytes", &file_hint_mlv, "MLVI" + le32(51) + whole.substr(8) + foreign, nullptr,
                     0),
        crafted_case("header block of 300 bytes", &file_hint_mlv,
                     mlv_file_header(0, 0, 300) + mlv_block("VIDF", 1000) + foreign, "mlv", 1300),
        crafted_case("blocks ending in the first 512 bytes", &file_hint_mlv,
                     mlv_file_header(0, 0) + mlv_block("RAWI", 180) + foreign, "mlv", 0),
        crafted_case("a block type with a blank", &file_hint_mlv, whole + mlv_block("VID ", 1000) + foreign, "mlv",
                     size),
        crafted_case("a block of size 15", &file_hint_mlv,
                     whole.substr(0, 52) + mlv_block("RAWI", 180) + "VIDF" + le32(15) + std::string(2000, 'v'), "mlv",
                     0),
        crafted_case("a block of size 0", &file_hint_mlv, zero_size + foreign, "mlv", size),
        crafted_case("last block past the end of the disk", &file_hint_mlv, claims_more_sized, "mlv", size, 0),
    });
}

TEST(Mlv, BlockSizesThatWrapEndTheChain) {
    // A block whose size brings the walk back over the 32-bit range: the walk still moves
    // forward and ends at the bytes that are no block.
    std::string s = mlv_file(0, 0) + "VIDF" + le32(0xFFFFFFFF) + std::string(8, '\0') + std::string(3000, 'v');
    const RecognizerIndex index({&file_hint_mlv});
    file_recovery_t fresh = idle_record();
    ASSERT_EQ(index.header(s, 0, fresh), &file_hint_mlv);
    const std::string carved = s + std::string(5000, '\x01');
    EXPECT_EQ(run_data_check(fresh, carved), (carved.size() + 511) / 512 * 512); // no block header is seen past it
    EXPECT_EQ(run_file_check(fresh, carved), mlv_file(0, 0).size());
}

} // namespace
