/*
 * Checks Base64 encoding and decoding against fixed tables and with random round trips. The
 * decoding table goes through decodeOnce, which makes a single call and also guards the output
 * buffer. The round trip instead calls decode repeatedly, handing back the position it advanced,
 * until the text is used up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Base64.h"

using velto::common::Base64;

namespace {

struct Decoded {
    int result;
    std::string bytes;
    uint32_t position;
};

// position is a local copy that decode moves forward; the caller gets the moved value in the
// result.
Decoded decodeOnce(const std::string& text, uint32_t position, uint32_t size) {
    // Eight marker bytes follow the usable size, so a write past it shows up as a changed '#'.
    std::string out(size + 8, '#');
    // Starts larger than any size used here, so the check below fails if decode leaves length
    // unset.
    uint32_t length = 12345;
    const int result = Base64::decode(text, position, out.data(), size, length);
    // No byte beyond the given size is touched.
    EXPECT_EQ(out.substr(size), std::string(8, '#'));
    EXPECT_LE(length, size);
    return {result, out.substr(0, length), position};
}

TEST(Base64, Encode) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"},
        {"\xFF\xFE\xFD", "//79"}, {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64::encode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.text);
    }
}

TEST(Base64, DecodeCases) {
    // Output comes in whole groups: "TWE=" needs 2 bytes, so size 1 gives RESULT_CONTINUE with
    // nothing consumed, while size 2 succeeds and stops at the "=", position 3. An error keeps
    // what was decoded before it.
    struct Case {
        std::string text;
        uint32_t position, size;
        int result;
        std::string bytes;
        uint32_t endPosition;
    } cases[] = {
        {"TWFu", 0, 3, Base64::RESULT_OK, "Man", 4},
        {"TWFuTWFu", 0, 3, Base64::RESULT_CONTINUE, "Man", 4},
        {"TWFuTWFu", 4, 3, Base64::RESULT_OK, "Man", 8},
        {"TWE=", 0, 3, Base64::RESULT_OK, "Ma", 3},
        {"TQ==", 0, 3, Base64::RESULT_OK, "M", 2},
        {"TWE", 0, 3, Base64::RESULT_OK, "Ma", 3},
        {"T", 0, 3, Base64::RESULT_ERROR, "", 0},
        {"TWFu TWFu", 0, 16, Base64::RESULT_ERROR, "Man", 4},
        {"TWFu", 4, 3, Base64::RESULT_OK, "", 4},
        {"TWFu", 9, 3, Base64::RESULT_OK, "", 9},
        {"TWE=", 0, 1, Base64::RESULT_CONTINUE, "", 0},
        {"TWE=", 0, 2, Base64::RESULT_OK, "Ma", 3},
        {"TWFu", 0, 2, Base64::RESULT_CONTINUE, "", 0},
        {"TWFu=garbage!", 0, 3, Base64::RESULT_OK, "Man", 4},  // nothing after "=" is examined
        {"TWFuT", 0, 6, Base64::RESULT_ERROR, "Man", 4},       // final group of one character
        {"TW\nFu", 0, 6, Base64::RESULT_ERROR, "M", 2},        // line break is not Base64
        {"", 0, 3, Base64::RESULT_OK, "", 0},
    };
    for (const Case& c : cases) {
        const Decoded d = decodeOnce(c.text, c.position, c.size);
        EXPECT_EQ(d.result, c.result) << c.text << " @" << c.position << " size " << c.size;
        EXPECT_EQ(d.bytes, c.bytes) << c.text;
        EXPECT_EQ(d.position, c.endPosition) << c.text;
    }
}

TEST(Base64, RoundTripsResumingWithEveryBufferSize) {
    // The fixed seed makes every run use the same bytes.
    std::mt19937 random(7);
    for (uint32_t length = 0; length <= 40; ++length) {
        std::string bytes(length, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        const std::string text = Base64::encode(bytes.data(), length);
        // Each started group of 3 bytes becomes 4 characters: length 4 gives 6 / 3 * 4 = 8.
        ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
        // Starts at 3 because a smaller buffer cannot take a full group and decoding would not
        // advance.
        for (uint32_t size = 3; size <= 10; ++size) {
            std::string decoded;
            uint32_t position = 0;
            int result = Base64::RESULT_CONTINUE;
            // At most 14 calls are needed (40 bytes, 3 at a time); the limit turns a decoder that
            // makes no progress into a failure instead of a hang.
            for (int calls = 0; result == Base64::RESULT_CONTINUE && calls < 100; ++calls) {
                std::string chunk(size, '\0');
                uint32_t got = 0;
                result = Base64::decode(text, position, chunk.data(), size, got);
                decoded.append(chunk, 0, got);
            }
            ASSERT_EQ(result, Base64::RESULT_OK) << length << "/" << size;
            ASSERT_EQ(decoded, bytes) << length << "/" << size;
        }
    }
}

} // namespace
