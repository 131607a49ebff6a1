// crc.cpp - table-driven CRCs.
#include "core/crc.h"

#include <array>

namespace {

// Entry i is what byte i leaves after eight shifts to the right, so the lowest bit goes first. For
// i = 128 seven shifts bring the bit down to 1 and the eighth drops it and leaves 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();

// Here the byte starts at the top of the register and the bit about to leave on the left decides
// the XOR: for i = 1 seven shifts reach 0x80000000 and the eighth gives 0x04C11DB7.
constexpr std::array<uint32_t, 256> make_crc32_msb_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        // c is wider than the CRC, so bits pushed past bit 15 pile up above it. The test looks at
        // bit 15 alone and the final cast drops the rest: i = 1 ends as 0x18005 and is stored as
        // 0x8005.
        uint32_t c = i << 8;
        for (int k = 0; k < 8; k++)
            c = (c & 0x8000u) ? ((c << 1) ^ 0x8005u) : c << 1;
        table[i] = (uint16_t)c;
    }
    return table;
}

constexpr std::array<uint8_t, 256> make_crc8_table() {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 0x80u) ? ((c << 1) ^ 0x07u) : c << 1;
        table[i] = (uint8_t)c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc32_msb_table = make_crc32_msb_table();
constexpr std::array<uint16_t, 256> crc16_table = make_crc16_table();
constexpr std::array<uint8_t, 256> crc8_table = make_crc8_table();

} // namespace

// The register comes back as it stands, so a buffer may be fed in pieces, each result being the
// seed of the next piece. With len 0 the seed is returned and buf is not read.
uint32_t get_crc32(const void *buf, const uint32_t len, const uint32_t seed) {
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    uint32_t crc = seed;
    for (uint32_t i = 0; i < len; i++)
        crc = crc32_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t crc32_msb(const void *buf, const uint32_t len, const uint32_t seed) {
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    uint32_t crc = seed;
    for (uint32_t i = 0; i < len; i++)
        crc = (crc << 8) ^ crc32_msb_table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

// The shift is done in int, and the cast discards the byte that moves above bit 15.
uint16_t crc16_8005_byte(const uint16_t crc, const unsigned char b) {
    return (uint16_t)((crc << 8) ^ crc16_table[((crc >> 8) ^ b) & 0xFF]);
}

uint16_t crc16_8005(const void *buf, const uint32_t len, const uint16_t seed) {
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    uint16_t crc = seed;
    for (uint32_t i = 0; i < len; i++)
        crc = crc16_8005_byte(crc, p[i]);
    return crc;
}

uint8_t crc8_07(const void *buf, const uint32_t len, const uint8_t seed) {
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    uint8_t crc = seed;
    // The register is one byte wide, so crc ^ p[i] is already an index from 0 to 255 and no
    // shifted remainder is left to XOR in.
    for (uint32_t i = 0; i < len; i++)
        crc = crc8_table[crc ^ p[i]];
    return crc;
}
