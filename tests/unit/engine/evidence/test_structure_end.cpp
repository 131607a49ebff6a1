// Where a file's own structure places its end: each kind's slack at its edge, and crafted
// or cut structures (directories that loop, boxes of size 0 or 1, sizes past the file,
// random bytes after each kind's magic) that must end the walk without a fault and never
// count a file as ending early that does not.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "evidence/own_clock.h"
#include "evidence/structure_end.h"

namespace structure_end_test {

using Bytes = std::vector<unsigned char>;

size_t read_memory(void *context, const uint64_t offset, unsigned char *buffer, const size_t length) {
    const Bytes &b = *static_cast<const Bytes *>(context);
    if (offset >= b.size())
        return 0;
    const size_t n = std::min<uint64_t>(length, b.size() - offset);
    memcpy(buffer, b.data() + offset, n);
    return n;
}

structure_end end_of(const char *name, const Bytes &b) {
    const structure_reader r{const_cast<Bytes *>(&b), read_memory};
    return structure_end_of(name, r, b.size());
}

bool ends_before(const char *name, const Bytes &b) {
    const structure_reader r{const_cast<Bytes *>(&b), read_memory};
    std::string why;
    return structure_ends_before(name, r, b.size(), &why);
}

void put32(Bytes &b, const size_t at, const uint32_t v, const bool be = false) {
    for (int i = 0; i < 4; i++)
        b[at + i] = (unsigned char)(v >> (be ? 24 - 8 * i : 8 * i));
}

// A RIFF chunk of body bytes followed by tail bytes that no chunk holds.
Bytes riff(const size_t body, const size_t tail) {
    Bytes b(8 + body + tail, 0x55);
    memcpy(b.data(), "RIFF", 4);
    put32(b, 4, (uint32_t)body);
    memcpy(b.data() + 8, "WAVE", 4);
    return b;
}

TEST(StructureEnd, EachKindsSlackAtItsEdge) {
    const uint64_t slack = end_of("a.wav", riff(1000, 0)).slack;
    ASSERT_EQ(slack, 64u * 1024);
    struct kase {
        size_t tail;
        bool before;
    } cases[] = {{0, false}, {slack, false}, {slack + 1, true}};
    for (const kase &k : cases) {
        EXPECT_EQ(ends_before("a.wav", riff(1000, k.tail)), k.before) << k.tail;
        EXPECT_EQ(end_of("a.wav", riff(1000, k.tail)).end, 1008u);
    }
    // Another kind's name, or none the list knows: nothing is judged.
    EXPECT_FALSE(ends_before("a.txt", riff(1000, slack + 1)));
    EXPECT_FALSE(ends_before("wav", riff(1000, slack + 1)));
    // A structure that ends past the file's size is not one that ends before it.
    Bytes cut = riff(100000, 0);
    cut.resize(5000);
    EXPECT_FALSE(ends_before("a.wav", cut));
}

TEST(StructureEnd, CraftedStructuresEndTheWalk) {
    // A TIFF whose directory chains to itself, its strip where it says.
    Bytes tiff(300000, 0);
    memcpy(tiff.data(), "II*\0", 4);
    put32(tiff, 4, 8);
    tiff[8] = 2;
    const unsigned char strip[12] = {0x11, 0x01, 4, 0, 1, 0, 0, 0, 100, 0, 0, 0};
    const unsigned char count[12] = {0x17, 0x01, 4, 0, 1, 0, 0, 0, 0x10, 0x27, 0, 0};
    memcpy(tiff.data() + 10, strip, 12);
    memcpy(tiff.data() + 22, count, 12);
    put32(tiff, 34, 8);
    EXPECT_EQ(end_of("a.tif", tiff).end, 100u + 10000);
    EXPECT_TRUE(ends_before("a.cr2", tiff));
    // MP4 boxes: one of size 0 runs to the end; one of size 1 with a 64-bit size past it.
    Bytes mp4(200000, 0);
    put32(mp4, 0, 16, true);
    memcpy(mp4.data() + 4, "ftypisom", 8);
    put32(mp4, 16, 0, true);
    memcpy(mp4.data() + 20, "mdat", 4);
    EXPECT_FALSE(ends_before("a.mp4", mp4));
    put32(mp4, 16, 1, true);
    put32(mp4, 24, 0xFFFFFFFF, true);
    put32(mp4, 28, 0xFFFFFFF0, true);
    EXPECT_FALSE(ends_before("a.mp4", mp4));
    // A box of 16 bytes after ftyp, then bytes that are no box: the boxes end at 32.
    put32(mp4, 16, 16, true);
    mp4[36] = 0x01;
    EXPECT_EQ(end_of("a.mp4", mp4).end, 32u);
    EXPECT_TRUE(ends_before("a.mov", mp4));
}

TEST(StructureEnd, RandomBytesAfterEachMagicNeverFault) {
    const struct {
        const char *name;
        const char *magic;
        size_t length;
    } kinds[] = {{"a.tif", "II*\0\x08\0\0\0", 8}, {"a.tif", "MM\0*\0\0\0\x08", 8}, {"a.wav", "RIFF", 4},
                 {"a.mp4", "\0\0\0\x18" "ftyp", 8}, {"a.bmp", "BM", 2}, {"a.so", "\x7f" "ELF\x02\x01", 6},
                 {"a.db", "SQLite format 3", 16}, {"a.gif", "GIF89a", 6}, {"a.ogg", "OggS", 4},
                 {"a.jpg", "\xFF\xD8\xFF\xE1\x01\0Exif\0\0II*\0\x08\0\0\0", 20}, {"a.zip", "PK\3\4", 4},
                 {"a.pdf", "%PDF-1.4 /ModDate (D:20260101", 29}};
    std::mt19937 random(52);
    for (const auto &k : kinds) {
        for (const size_t size : {size_t(3), size_t(40), size_t(700), size_t(70000)}) {
            for (int round = 0; round < 20; round++) {
                Bytes b(size);
                for (unsigned char &c : b)
                    c = (unsigned char)random();
                memcpy(b.data(), k.magic, std::min(size, k.length));
                const structure_reader r{&b, read_memory};
                std::string why;
                structure_ends_before(k.name, r, b.size(), &why);
                own_time_of(k.name, r, b.size());
            }
        }
    }
}

} // namespace structure_end_test
