// mp3_tables.h - the bit rates and sample rates of MPEG audio frame headers, for the MP3
// recogniser and the MP3 whole-file check.
#pragma once

#include <cstdint>

// kbit/s by [MPEG-1 or not][layer: 1 III, 2 II, 3 I][bit-rate index].
inline constexpr uint16_t MP3_RATES[2][4][16] = {
    {{0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}},
    {{0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}},
};

// Hz by version (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1) and sample-rate index.
inline constexpr uint32_t MP3_HZ[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
