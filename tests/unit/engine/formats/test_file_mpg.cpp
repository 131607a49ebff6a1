// MPEG program streams and video elementary streams: crafted packet chains through the
// signature index (the fields each header check tests, the packet walk of the first block,
// the walk that ends the file), and the headers met inside a stream being carved.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "formats/file_mpg.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

std::string code(unsigned char c) { return std::string("\x00\x00\x01", 3) + static_cast<char>(c); }

std::string hex(std::initializer_list<unsigned char> v) { return std::string(v.begin(), v.end()); }

// MPEG-2 pack header of 14 bytes (plus stuffing); clock 0 unless told.
std::string pack2(bool zero_clock = true, unsigned int stuffing = 0) {
    return code(0xBA) + hex({0x44, 0x00, 0x04, static_cast<unsigned char>(zero_clock ? 0x00 : 0x08), 0x04, 0x01, 0x43,
                             0x43, 0x5B, static_cast<unsigned char>(0xF8 | stuffing)}) +
           std::string(stuffing, '\xFF');
}

// MPEG-1 pack header of 12 bytes.
std::string pack1(bool zero_clock = true) {
    return code(0xBA) + hex({0x21, 0x00, 0x01, static_cast<unsigned char>(zero_clock ? 0x00 : 0x02), 0x01, 0xA1, 0xA1,
                             0xAD});
}

const std::string system_header =
    code(0xBB) + hex({0x00, 0x0C, 0xA1, 0xA1, 0xAD, 0x04, 0x21, 0xFF, 0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20});

// A packet that carries its length (PES packets, padding).
std::string pes(unsigned char c, size_t payload, char fill = '\x55') {
    return code(c) + static_cast<char>(payload >> 8) + static_cast<char>(payload & 0xFF) + std::string(payload, fill);
}

// 64x48, aspect code 2, frame-rate code 3; optionally with an intra quantiser matrix.
std::string sequence(unsigned char aspect_rate = 0x23, bool matrix = false) {
    std::string s = code(0xB3) + hex({0x04, 0x00, 0x30, aspect_rate, 0xFF, 0xFF, 0xE0,
                                      static_cast<unsigned char>(matrix ? 0x1A : 0x18)});
    return matrix ? s + std::string(64, '\x10') : s;
}

const std::string sequence_extension = code(0xB5) + hex({0x14, 0x8A, 0x00, 0x01, 0x00, 0x24});
const std::string group_of_pictures = code(0xB8) + hex({0x00, 0x48, 0x00, 0x40});
const std::string program_end = code(0xB9);
const std::string sequence_end = code(0xB7);
const std::string foreign = std::string("\x00\x00\x02 not a start code", 21) + std::string(1000, '\x33');

// A header, then packets to the first block's end and beyond.
std::string stream_after(const std::string &header) { return header + pes(0xE0, 2000) + pes(0xC0, 700) + program_end; }

RECOGNIZER_SIGNATURES(mpg_signatures) {
    return {
        {.name = "mpg sequence header", .bytes = bytes(stream_after(sequence()) + foreign), .format = &file_hint_mpg,
         .size = static_cast<int64_t>(stream_after(sequence()).size()), .signature = {0, 4}},
        {.name = "mpg pack header", .bytes = bytes(stream_after(pack2()) + foreign), .format = &file_hint_mpg,
         .size = static_cast<int64_t>(stream_after(pack2()).size()), .signature = {0, 4}},
        {.name = "mpg system header", .bytes = bytes(stream_after(system_header) + foreign), .format = &file_hint_mpg,
         .size = static_cast<int64_t>(stream_after(system_header).size()), .signature = {0, 4}},
    };
}

TEST(MpgPackets, HeadersAndEnds) {
    const std::string dvd = pack2() + system_header + pes(0xE0, 2000) + pes(0xBD, 300) + pack2(false) +
                            pes(0xE0, 65535) + pes(0xC0, 1200) + pes(0xBE, 10) + program_end;
    const std::string vcd = pack1() + system_header + pes(0xE0, 2300) + pack1(false) + pes(0xC0, 2300) + program_end;
    const std::string elementary = sequence() + sequence_extension + group_of_pictures + pes(0xBE, 600);
    // The walk of the first block looks at packet starts below 498.
    const std::string to_497 = pack2() + pes(0xBE, 477);
    const std::string to_498 = pack2() + pes(0xBE, 478);
    const struct {
        const char *name;
        std::string bytes;
        int64_t size; // -1: refused
    } cases[] = {
        {"MPEG-2 program stream", dvd + foreign, static_cast<int64_t>(dvd.size())},
        {"MPEG-1 program stream", vcd + foreign, static_cast<int64_t>(vcd.size())},
        {"pack with stuffing bytes", pack2(true, 5) + pes(0xE0, 600) + foreign, 19 + 606},
        {"no program end: the last whole packet", dvd.substr(0, dvd.size() - 4) + foreign,
         static_cast<int64_t>(dvd.size() - 4)},
        {"sequence-end code ends the file before it", elementary + sequence_end + pes(0xE0, 100) + foreign,
         static_cast<int64_t>(elementary.size())},
        {"sequence header with a quantiser matrix", sequence(0x23, true) + pes(0xE0, 600) + foreign, 76 + 606},
        {"frame-rate code 15", sequence(0x2F) + pes(0xE0, 600) + foreign, -1},
        {"frame-rate code 0", sequence(0x20) + pes(0xE0, 600) + foreign, -1},
        {"aspect-ratio code 0", sequence(0x03) + pes(0xE0, 600) + foreign, -1},
        {"aspect-ratio code 15", sequence(0xF3) + pes(0xE0, 600) + foreign, -1},
        {"width 0", code(0xB3) + hex({0x00, 0x00, 0x30, 0x23, 0xFF, 0xFF, 0xE0, 0x18}) + pes(0xE0, 600) + foreign, -1},
        {"height 0", code(0xB3) + hex({0x04, 0x00, 0x00, 0x23, 0xFF, 0xFF, 0xE0, 0x18}) + pes(0xE0, 600) + foreign, -1},
        {"bit rate 0", code(0xB3) + hex({0x04, 0x00, 0x30, 0x23, 0x00, 0x00, 0x20, 0x18}) + pes(0xE0, 600) + foreign,
         -1},
        {"sequence marker bit clear", code(0xB3) + hex({0x04, 0x00, 0x30, 0x23, 0xFF, 0xFF, 0xC0, 0x18}) +
                                          pes(0xE0, 600) + foreign,
         -1},
        // The walk meets a picture start code, whose length cannot be told.
        {"picture in the first block", sequence() + sequence_extension + group_of_pictures + code(0x00) +
                                           std::string(600, '\x44') + foreign,
         -1},
        {"system header without its 0xFF", code(0xBB) + hex({0x00, 0x0C, 0xA1, 0xA1, 0xAD, 0x04, 0x21, 0xFE}) +
                                               std::string(6, '\xE0') + pes(0xE0, 600) + foreign,
         -1},
        {"system header without its rate marker", code(0xBB) + hex({0x00, 0x0C, 0x21, 0xA1, 0xAD, 0x04, 0x21, 0xFF}) +
                                                      std::string(6, '\xE0') + pes(0xE0, 600) + foreign,
         -1},
        {"pack of neither form", code(0xBA) + hex({0x00, 0x00, 0x04, 0x00, 0x04, 0x01, 0x43, 0x43, 0x5B, 0xF8}) +
                                     pes(0xE0, 600) + foreign,
         -1},
        {"MPEG-2 pack without its mux-rate markers",
         code(0xBA) + hex({0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x43, 0x43, 0x58, 0xF8}) + pes(0xE0, 600) + foreign, -1},
        {"MPEG-1 pack without its last marker",
         code(0xBA) + hex({0x21, 0x00, 0x01, 0x00, 0x01, 0xA1, 0xA1, 0xAC}) + pes(0xE0, 600) + foreign, -1},
        {"bad packet start at 497", to_497 + foreign, -1},
        {"bad packet start at 498 is left to the data check", to_498 + foreign, 498},
    };
    std::vector<Case> table;
    for (const auto &c : cases)
        table.push_back({.name = c.name, .bytes = bytes(c.bytes), .format = &file_hint_mpg, .accepted = c.size >= 0,
                         .size = c.size, .min_filesize = 0});
    run_cases(table);
}

TEST(MpgPackets, PacketStartsAnywhereInTheBlocks) {
    // Packet starts fall on every offset of a block, also within a header's length of a
    // block's end, where the walk waits for the next block.
    for (size_t pad = 0; pad < 20; pad++) {
        const std::string movie = pack2() + pes(0xE0, 480 + pad) + pes(0xC0, 3) + pes(0xE0, 5000) + program_end;
        SCOPED_TRACE(pad);
        EXPECT_EQ(carved_size(&file_hint_mpg, movie + foreign), movie.size());
    }
}

TEST(MpgPackets, HeadersInsideAStream) {
    const RecognizerIndex index{&file_hint_mpg, &file_hint_mp3};
    const std::string later = pack2(false) + pes(0xE0, 2000);
    const struct {
        const char *name;
        std::string bytes;
        bool starts;
    } cases[] = {
        {"MPEG-2 pack with a running clock", later, false},
        {"MPEG-1 pack with a running clock", pack1(false) + pes(0xE0, 2000), false},
        {"sequence header", sequence() + pes(0xE0, 2000), false},
        {"system header", system_header + pes(0xE0, 2000), false},
        {"MPEG-2 pack with a zero clock", pack2() + pes(0xE0, 2000), true},
        {"MPEG-1 pack with a zero clock", pack1() + pes(0xE0, 2000), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        header_ignored(nullptr);
        file_recovery_t movie = current_of(index, &file_hint_mpg);
        movie.file_size = 8192;
        file_recovery_t fresh{};
        fresh.location.start = 40960;
        EXPECT_EQ(index.header(c.bytes, 0, fresh, &movie) == &file_hint_mpg, c.starts);
        // A header kept inside the stream is remembered as skipped.
        EXPECT_EQ(offset_skipped_header, c.starts ? 0u : 40960u);
        // Inside a file of another format every one starts a stream.
        file_recovery_t song = current_of(index, &file_hint_mp3);
        file_recovery_t other{};
        EXPECT_EQ(index.header(c.bytes, 0, other, &song), &file_hint_mpg);
    }
    header_ignored(nullptr);
}

TEST(MpgPackets, TinyBlocksGetNoDataCheck) {
    const RecognizerIndex index{&file_hint_mpg};
    file_recovery_t fresh{};
    fresh.blocksize = 8;
    ASSERT_EQ(index.header(stream_after(pack2()), 0, fresh), &file_hint_mpg);
    EXPECT_EQ(fresh.data_check, nullptr);
    EXPECT_EQ(fresh.file_check, nullptr);
    file_recovery_t usual{};
    ASSERT_EQ(index.header(stream_after(pack2()), 0, usual), &file_hint_mpg);
    EXPECT_EQ(usual.data_check, &data_check_mpg);
    EXPECT_EQ(usual.file_check, &file_check_size);
}

TEST(MpgPackets, ShortBuffersAtTheDiskEnd) {
    // Near the end of a disk a header check gets fewer bytes: a packet start too close to
    // their end to tell its length refuses, the walk ends with them, and nothing past them
    // is read.
    const std::string pack = pack2() + pes(0xE0, 2000);
    const std::string seq = sequence() + pes(0xE0, 100);
    const struct {
        size_t size;
        int pack, sequence;
    } cases[] = {{4, 0, 0}, {13, 0, 0}, {14, 1, 0}, {20, 0, 0}, {40, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<unsigned char> a(pack.begin(), pack.begin() + c.size);
        const std::vector<unsigned char> b(seq.begin(), seq.begin() + c.size);
        file_recovery_t none = idle_record();
        file_recovery_t fresh = idle_record();
        EXPECT_EQ(header_check_mpg_Pack(a.data(), a.size(), 0, &none, &fresh), c.pack);
        fresh = idle_record();
        EXPECT_EQ(header_check_mpg_Sequence(b.data(), b.size(), 0, &none, &fresh), c.sequence);
    }
}

} // namespace
