// crc.h - CRC-32 (reflected, polynomial 0xEDB88320).
#pragma once

#include <cstdint>

// CRC-32 of len bytes continuing from seed, with no initial or final inversion: the
// standard CRC-32 is ~get_crc32(buf, len, 0xFFFFFFFF).
uint32_t get_crc32(const void *buf, const uint32_t len, const uint32_t seed);
