// Flash movies: the frame rectangle read bit by bit from the plain movie or from the start
// of its zlib stream, the versions and lengths taken, and rectangles cut short.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "carve/file_list.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

// A frame rectangle of nbit-bit fields, padded with pad bytes after it.
std::string rectangle(unsigned int nbit, int64_t xmin, int64_t xmax, int64_t ymin, int64_t ymax, size_t pad = 8) {
    // The field width comes first as a 5-bit number, most significant bit first; with 15-bit
    // fields the text grows to 5 + 4 * 15 = 65 bits.
    std::string bits;
    for (int k = 4; k >= 0; k--)
        bits += ((nbit >> k) & 1) ? '1' : '0';
    // Shifting the value as unsigned keeps its two's complement bits, so -5 in a 15-bit field
    // becomes 111111111111011, with the top bit as its sign. Higher bits are dropped, so the value
    // must fit in nbit bits.
    for (int64_t v : {xmin, xmax, ymin, ymax})
        for (int k = static_cast<int>(nbit) - 1; k >= 0; k--)
            bits += ((static_cast<uint64_t>(v) >> k) & 1) ? '1' : '0';
    // Fills the last byte on its low side; a short final group would otherwise be parsed as a
    // smaller number and its bits would end up at the wrong end of the byte.
    while (bits.size() % 8 != 0)
        bits += '0';
    std::string out;
    for (size_t k = 0; k < bits.size(); k += 8)
        out += static_cast<char>(std::stoi(bits.substr(k, 8), nullptr, 2));
    return out + std::string(pad, '\x11');
}

// The rectangle starts at offset 8, after the signature, the version and the little-endian length.
// The length is whatever the caller claims and is not checked against rect, so a few bytes can
// announce a 3000-byte movie.
std::string plain(unsigned char version, uint32_t length, const std::string &rect) {
    return "FWS" + std::string(1, static_cast<char>(version)) + le32(length) + rect;
}

// compressBound gives the worst-case size for the buffer; compress2 then overwrites size with the
// length really used, and the resize drops the unused tail.
std::string deflated(const std::string &data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()), data.size(), 9);
    out.resize(size);
    return out;
}

// The body is taken as it comes, so the caller passes it through deflated() first, or hands over
// broken data on purpose.
std::string compressed(unsigned char version, uint32_t length, const std::string &body) {
    return "CWS" + std::string(1, static_cast<char>(version)) + le32(length) + body;
}

// 65 bits round up to 9 bytes, and the 8 pad bytes make 17 in all.
const std::string good_rect = rectangle(15, 0, 11000, 0, 8000);

RECOGNIZER_SIGNATURES(swf_signatures) {
    return {
        {.name = "plain movie", .bytes = bytes(plain(10, 3000, good_rect)), .format = &file_hint_swf, .size = 3000,
         .signature = {0, 3}},
        {.name = "compressed movie", .bytes = bytes(compressed(10, 2000, deflated(good_rect + std::string(40, 'm')))),
         .format = &file_hint_swf, .extension = "swc", .size = 2000, .signature = {0, 3}},
    };
}

TEST(Swf, Headers) {
    // Offsets 8 and 9 hold the two-byte zlib header, which stays intact, so this case gets past
    // that header and fails in the deflate data behind it.
    std::string corrupt = compressed(10, 2000, deflated(good_rect + std::string(40, 'm')));
    corrupt[11] = static_cast<char>(corrupt[11] ^ 0xFF); // the first bytes of deflate data
    corrupt[12] = static_cast<char>(corrupt[12] ^ 0xFF);
    // The refusals sit right beside accepted values: versions 2 and 21 around 3 and 20, and a
    // length of 8 that covers the header alone. In the 31-bit case (1 << 30) - 1 is the largest
    // positive value such a signed field holds. The body starting with 0x79 names compression
    // method 9 in its low four bits, where deflate is 8. The 4-bit rectangle takes 21 bits, so it
    // inflates to just 3 bytes.
    run_cases({
        {.name = "version 3", .bytes = bytes(plain(3, 3000, good_rect)), .format = &file_hint_swf, .size = 3000},
        {.name = "version 20", .bytes = bytes(plain(20, 3000, good_rect)), .format = &file_hint_swf, .size = 3000},
        {.name = "version 2", .bytes = bytes(plain(2, 3000, good_rect)), .format = &file_hint_swf, .accepted = false},
        {.name = "version 21", .bytes = bytes(plain(21, 3000, good_rect)), .format = &file_hint_swf,
         .accepted = false},
        {.name = "length 8", .bytes = bytes(plain(10, 8, good_rect)), .format = &file_hint_swf, .accepted = false},
        {.name = "one-bit fields", .bytes = bytes(plain(10, 3000, rectangle(1, 0, 0, 0, 0))),
         .format = &file_hint_swf, .accepted = false},
        {.name = "Xmin 20", .bytes = bytes(plain(10, 3000, rectangle(15, 20, 11000, 0, 8000))),
         .format = &file_hint_swf, .accepted = false},
        {.name = "negative Ymax", .bytes = bytes(plain(10, 3000, rectangle(15, 0, 11000, 0, -5))),
         .format = &file_hint_swf, .accepted = false},
        {.name = "31-bit fields", .bytes = bytes(plain(10, 3000, rectangle(31, 0, (1 << 30) - 1, 0, 1))),
         .format = &file_hint_swf, .size = 3000},
        {.name = "compressed, version 5",
         .bytes = bytes(compressed(5, 2000, deflated(good_rect + std::string(40, 'm')))), .format = &file_hint_swf, .accepted = false},
        {.name = "compressed, not deflate", .bytes = bytes(compressed(10, 2000, "\x79" + std::string(60, '\x01'))),
         .format = &file_hint_swf, .accepted = false},
        {.name = "compressed, corrupt deflate data", .bytes = bytes(corrupt), .format = &file_hint_swf,
         .accepted = false},
        {.name = "compressed, fewer than 16 bytes",
         .bytes = bytes(compressed(10, 2000, deflated(rectangle(4, 0, 5, 0, 5, 0)))), .format = &file_hint_swf, .accepted = false},
        {.name = "compressed, bad rectangle",
         .bytes = bytes(compressed(10, 2000, deflated(rectangle(15, 0, 11000, 3, 8000) + std::string(40, 'm')))),
         .format = &file_hint_swf, .accepted = false},
        {.name = "compressed, cut at its length",
         .bytes = bytes(compressed(10, 100, deflated(good_rect + std::string(400, 'm')))), .format = &file_hint_swf, .extension = "swc", .size = 100},
    });
}

TEST(Swf, RectangleMustLieInTheInflatedBytes) {
    // 31-bit fields take 17 bytes; the last bit of Ymax (2) lies in the 17th.  Inflated to 16
    // bytes the rectangle is incomplete and refused, though its other bits read as a movie's;
    // with its 17th byte it is a movie.
    const std::string rect = rectangle(31, 0, 1 << 20, 0, 2, 0);
    // 5 + 4 * 31 = 129 bits, one more than 16 bytes hold. A changed field width would move the cut
    // and the test would no longer probe it, hence the fatal check.
    ASSERT_EQ(rect.size(), 17u);
    // Ymax 2 ends in the bits 1 and 0: the 1 is the last bit of the 16th byte and only the 0 is
    // cut off, so nothing but the missing length can cause the refusal.
    EXPECT_FALSE(carve(&file_hint_swf, in_filler(bytes(compressed(10, 2000, deflated(rect.substr(0, 16))))), 512)
                     .accepted);
    EXPECT_EQ(carved_size(&file_hint_swf, compressed(10, 2000, deflated(rect))), 2000u);
}

} // namespace
