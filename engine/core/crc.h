// crc.h - CRC-32 (reflected, polynomial 0xEDB88320), and the MSB-first CRCs of framed audio:
// CRC-32 of polynomial 0x04C11DB7 (Ogg pages), CRC-16 of 0x8005 and CRC-8 of 0x07 (FLAC
// frames; MPEG audio's CRC-16 is the same polynomial from 0xFFFF).
#pragma once

#include <cstdint>

// CRC-32 of len bytes continuing from seed, with no initial or final inversion: the
// standard CRC-32 is ~get_crc32(buf, len, 0xFFFFFFFF).
uint32_t get_crc32(const void *buf, const uint32_t len, const uint32_t seed);

// MSB-first CRC-32, polynomial 0x04C11DB7, continuing from seed (Ogg: seed 0, no inversion).
uint32_t crc32_msb(const void *buf, const uint32_t len, const uint32_t seed);
// MSB-first CRC-16, polynomial 0x8005, continuing from seed.
uint16_t crc16_8005(const void *buf, const uint32_t len, const uint16_t seed);
// One byte more of crc16_8005.
uint16_t crc16_8005_byte(const uint16_t crc, const unsigned char b);
// MSB-first CRC-8, polynomial 0x07, continuing from seed.
uint8_t crc8_07(const void *buf, const uint32_t len, const uint8_t seed);
