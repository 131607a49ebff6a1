// check_png.cpp - the whole-file check of a PNG: every chunk's CRC.
#include <cstring>

#include "evidence/check_copy.h"
#include "fs/fs_bytes.h"

namespace carve_check {

// Walks the chunks in file order and returns true only when IEND's CRC matches and the file ends
// right there; on every false return, *why holds a fixed string.
bool png_whole(copy_reader &r, const char **why) {
    uint64_t p = 8;
    std::vector<unsigned char> buffer(CHUNK);
    while (true) {
        unsigned char head[8];
        if (r.read(p, head, 8) != 8)
            break;
        const uint64_t length = fs_be32(head, 0);
        // The CRC covers the four type bytes and the data but not the length, so it is seeded from
        // head + 4.
        uint32_t sum = crc32(0L, head + 4, 4);
        uint64_t at = p + 8;
        const uint64_t end = at + length;
        // The 32-bit length is added in 64 bits, so a huge value can't wrap past this test; the 4
        // is the stored CRC.
        if (end + 4 > r.size)
            break;
        while (at < end) {
            const size_t want = end - at < CHUNK ? (size_t)(end - at) : CHUNK;
            const size_t got = r.read(at, buffer.data(), want);
            if (got != want) {
                *why = r.stopped ? "stopped" : "a chunk runs past the end";
                return false;
            }
            sum = crc32(sum, buffer.data(), (uInt)got);
            at += got;
        }
        unsigned char stored[4];
        if (r.read(end, stored, 4) != 4)
            break;
        if (sum != fs_be32(stored, 0)) {
            *why = "a chunk's CRC does not match";
            return false;
        }
        // An empty chunk at 100 has end 108 and its CRC there, so p becomes 112.
        p = end + 4;
        if (memcmp(head + 4, "IEND", 4) == 0) {
            if (p == r.size)
                return true;
            *why = "its end chunk is not the end of the file";
            return false;
        }
    }
    *why = r.stopped ? "stopped" : "a chunk runs past the end";
    return false;
}

} // namespace carve_check
