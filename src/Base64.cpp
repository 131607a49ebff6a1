/*
 * Converts bytes to Base64 text and back, working in groups of three bytes and four characters.
 * Encoding runs in one pass. Decoding fills a caller's buffer and moves the caller's position
 * forward only past groups it has stored, so the same text and position can be passed in again
 * after RESULT_CONTINUE.
 */
#include "Base64.h"

namespace velto {
namespace common {

namespace {

const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "abcdefghijklmnopqrstuvwxyz"
    "0123456789+/";

// Value of a Base64 character, or -1 for any other byte.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Packs four 6-bit values into three bytes; for 19 and 16 the first byte is 19 << 2 | 16 >> 4 =
// 77.
void decodeGroup(const int values[4], uint8_t bytes[3]) {
    bytes[0] = static_cast<uint8_t>((values[0] << 2) | (values[1] >> 4));
    bytes[1] = static_cast<uint8_t>(((values[1] & 0x0F) << 4) | (values[2] >> 2));
    bytes[2] = static_cast<uint8_t>(((values[2] & 0x03) << 6) | values[3]);
}

} // namespace

const int Base64::RESULT_OK = 0;
const int Base64::RESULT_CONTINUE = 1;
const int Base64::RESULT_ERROR = -1;

std::string Base64::encode(const void* data, uint32_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    // Rounds up to whole groups, so 4 bytes reserve 8 characters; widening first keeps the + 2
    // from wrapping where size_t is 64 bits.
    text.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint8_t b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        text += base64_chars[b0 >> 2];
        text += base64_chars[((b0 & 0x03) << 4) | (b1 >> 4)];
        text += base64_chars[((b1 & 0x0F) << 2) | (b2 >> 6)];
        text += base64_chars[b2 & 0x3F];
    }
    const uint32_t rest = length - i;
    if (rest > 0) {
        const uint8_t b0 = bytes[i];
        // A missing second byte counts as zero bits: the single byte 77 becomes "TQ==".
        const uint8_t b1 = rest == 2 ? bytes[i + 1] : 0;
        text += base64_chars[b0 >> 2];
        text += base64_chars[((b0 & 0x03) << 4) | (b1 >> 4)];
        if (rest == 2) {
            text += base64_chars[(b1 & 0x0F) << 2];
            text += '=';
        } else {
            text += "==";
        }
    }
    return text;
}

int Base64::decode(const std::string& text, uint32_t& position, void* output,
                   uint32_t outputSize, uint32_t& outputLength) {
    uint8_t* out = static_cast<uint8_t*>(output);
    outputLength = 0;
    if (position >= text.size()) {
        return RESULT_OK;
    }
    int values[4] = {0, 0, 0, 0};
    uint32_t n = 0;
    size_t cursor = position;
    for (;;) {
        int value = -1;
        if (cursor < text.size()) {
            value = valueOf(text[cursor]);
        }
        if (value < 0) {
            break;
        }
        values[n++] = value;
        ++cursor;
        if (n == 4) {
            // Checked before storing, so a group that does not fit leaves position at its first
            // character and is decoded again by the next call.
            if (static_cast<uint64_t>(outputLength) + 3 > outputSize) {
                return RESULT_CONTINUE;
            }
            uint8_t bytes[3];
            decodeGroup(values, bytes);
            out[outputLength] = bytes[0];
            out[outputLength + 1] = bytes[1];
            out[outputLength + 2] = bytes[2];
            outputLength += 3;
            position += 4;
            n = 0;
        }
    }
    // One leftover character carries 6 bits, too few for a byte.
    if (n == 1) {
        return RESULT_ERROR;
    }
    if (n == 2 || n == 3) {
        if (static_cast<uint64_t>(outputLength) + n - 1 > outputSize) {
            return RESULT_CONTINUE;
        }
        // Clears values left from the previous group, since decodeGroup reads all four.
        for (uint32_t k = n; k < 4; ++k) {
            values[k] = 0;
        }
        uint8_t bytes[3];
        decodeGroup(values, bytes);
        // Two characters yield one byte and three yield two, hence n - 1.
        for (uint32_t k = 0; k + 1 < n; ++k) {
            out[outputLength + k] = bytes[k];
        }
        outputLength += n - 1;
        position += n;
    }
    // Stopping at the end or at '=' is success; another byte is an error, though the bytes decoded
    // before it stay written and counted.
    if (cursor >= text.size() || text[cursor] == '=') {
        return RESULT_OK;
    }
    return RESULT_ERROR;
}

} // namespace common
} // namespace velto
