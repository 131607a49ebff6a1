// The small audio, music and video units: crafted files through the signature index (MIDI
// track chains, Ogg page chains and pages met inside an Ogg file, MXF packets after the
// footer partition, RED block chains, RealAudio sizes, footers and header fields), and
// hostile lengths at the edge of the data check's window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carve/file_list.h"
#include "formats/file_mid.h"
#include "formats/file_mxf.h"
#include "formats/file_ogg.h"
#include "formats/file_r3d.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

std::string be16(unsigned int v) {
    return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string le16(unsigned int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string be64(uint64_t v) {
    return be32(v >> 32) + be32(v & 0xFFFFFFFF);
}

// Bytes that continue no chain of these formats.
const std::string foreign = std::string(16, '\x01') + std::string(3000, '\x5A');

// MIDI: the header chunk, then one track chunk per length.
std::string midi(unsigned int format, unsigned int tracks, const std::vector<uint32_t> &lengths) {
    std::string s = "MThd" + be32(6) + be16(format) + be16(tracks) + be16(96);
    for (uint32_t length : lengths)
        s += "MTrk" + be32(length) + std::string(length, '\x90');
    return s;
}

// An Ogg page of the given header type whose segments have these lengths.
std::string ogg_page(unsigned char type, const std::vector<unsigned char> &segments, const std::string &start = "") {
    std::string s = std::string("OggS\0", 5) + static_cast<char>(type) + std::string(8, '\0') + "SERL" +
                    std::string(4, '\0') + "CRC!" + static_cast<char>(segments.size());
    size_t length = 0;
    for (unsigned char l : segments) {
        s += static_cast<char>(l);
        length += l;
    }
    const std::string data = start + std::string(length - start.size(), 'o');
    return s + data;
}

// A stream: a first page, pages in the middle, a last page.
std::string ogg_stream(const std::string &first_packet = "\x01vorbis") {
    std::string s = ogg_page(0x02, {30}, first_packet);
    for (int k = 0; k < 6; k++)
        s += ogg_page(0x00, {255, 255, 255, 10});
    return s + ogg_page(0x04, {100});
}

// An MXF packet: a key starting 06 0E 2B 34 (its last bytes from kind), the length in the
// given BER form (0: one byte, else 0x81 to 0x84) and the value.
std::string klv(const std::string &kind, uint64_t length, unsigned char form = 0x83, char fill = 'k') {
    std::string key = std::string("\x06\x0E\x2B\x34", 4) + kind;
    key.resize(16, '\x01');
    std::string ber;
    if (form == 0) {
        ber = std::string(1, static_cast<char>(length));
    } else {
        ber = std::string(1, static_cast<char>(form));
        for (int k = form - 0x80 - 1; k >= 0; k--)
            ber += static_cast<char>((length >> (8 * k)) & 0xFF);
    }
    return key + ber + std::string(length, fill);
}

// A partition pack (88 bytes of value) of the given kind with the footer partition's offset.
std::string partition(unsigned char kind, unsigned char status, uint64_t footer, unsigned char form = 0x83) {
    const std::string key = std::string("\x02\x05\x01\x01\x0D\x01\x02\x01\x01", 9) + static_cast<char>(kind) +
                            static_cast<char>(status) + std::string(1, '\0');
    std::string p = klv(key, 88, form, '\0');
    const size_t value = p.size() - 88;
    p.replace(value, 4, be16(1) + be16(3));
    p.replace(value + 24, 8, be64(footer));
    return p;
}

// An MXF file: header partition, a body packet of body bytes, the footer partition and the
// packets given after it.
std::string mxf(size_t body, const std::string &after_footer = "", unsigned char form = 0x83) {
    const std::string head = partition(0x02, 0x04, 0, form) + klv("\x01\x01", body);
    std::string s = partition(0x02, 0x04, head.size(), form) + klv("\x01\x01", body) +
                    partition(0x04, 0x04, head.size()) + after_footer;
    return s;
}

// A RED file: a RED1 header block naming the clip, blocks of 1000 bytes, the closing block.
std::string r3d(int blocks, bool closed = true) {
    std::string header = be32(200) + "RED1" + "xx" + "R1" + std::string(55, '\0') + "A001_C002" + std::string(1, '\0');
    header.resize(200, '\0');
    std::string s = header;
    for (int k = 0; k < blocks; k++)
        s += be32(1000) + "REDV" + std::string(992, 'v');
    if (closed)
        s += be32(64) + "REOB" + std::string(56, 'e');
    return s;
}

// RealAudio headers: version 3 (header size at 6, data size at 18) and 4 (at 18 and 12).
std::string ra3(unsigned int header, uint32_t data) {
    std::string s = std::string(".ra\xFD\0\x03", 6) + be16(header) + std::string(10, '\0') + be32(data);
    return s + std::string(header + data + 8 - s.size(), 'r');
}
std::string ra4(unsigned int header, uint32_t data, const char *tag = ".ra4") {
    std::string s = std::string(".ra\xFD\0\x04", 6) + be16(0) + tag + be32(data) + be16(0) + be16(header);
    return s + std::string(header + data + 40 - s.size(), 'r');
}

const std::string ptf_magic = std::string("\x03", 1) + "0010111100101011" + std::string(1, '\0');
std::string ptf(unsigned char version, const char *at45 = "") {
    std::string s = ptf_magic + static_cast<char>(version) + std::string(26, 'p') + at45;
    return s + std::string(600, 'p');
}

const std::string logic_magic("\xAB\xC0\x47\x13\x05\x17\x00\x15\x00\x04\x00\x24", 12);
const std::string lso_magic("\x13\x47\xC0\xAB\x17\x05\x15\x00\x03\x00\x24\x00\x24\x00", 14);
const std::string lso_footer("\xFF\xFF\xFF\x7F\x7F\x7F", 6);

RECOGNIZER_SIGNATURES(music_video_signatures) {
    const std::string mid = midi(1, 2, {100, 200});
    const std::string ogg = ogg_stream();
    const std::string mxf_file = mxf(2000, klv("\x01\x02", 50, 0));
    const std::string red = r3d(2);
    const std::string ra = ra3(40, 900);
    return {
        {.name = "logic",
         .bytes = bytes(logic_magic + foreign),
         .format = &file_hint_logic,
         .size = CARVED,
         .signature = {0, 12}},
        {.name = "lso",
         .bytes = bytes(lso_magic + std::string(800, 'l') + lso_footer + std::string(70, 't') + foreign),
         .format = &file_hint_lso,
         .size = 14 + 800 + 6 + 70,
         .signature = {0, 14}},
        {.name = "mid",
         .bytes = bytes(mid + foreign),
         .format = &file_hint_mid,
         .size = int64_t(mid.size()),
         .signature = {0, 8}},
        {.name = "mpl",
         .bytes = bytes("MPLS0100" + foreign),
         .format = &file_hint_mpl,
         .size = CARVED,
         .signature = {0, 8}},
        {.name = "mus",
         .bytes = bytes("ENIGMA BINARY FILE" + std::string(700, 'm') + "-^end" + foreign),
         .format = &file_hint_mus,
         .size = 18 + 700 + 5,
         .signature = {0, 18}},
        {.name = "mxf",
         .bytes = bytes(mxf_file + foreign),
         .format = &file_hint_mxf,
         .size = int64_t(mxf_file.size()),
         .signature = {0, 11}},
        {.name = "ogg",
         .bytes = bytes(ogg + foreign),
         .format = &file_hint_ogg,
         .size = int64_t(ogg.size()),
         .signature = {0, 5}},
        {.name = "ptb",
         .bytes = bytes("ptab" + le16(4) + foreign),
         .format = &file_hint_ptb,
         .size = CARVED,
         .signature = {0, 4}},
        {.name = "ptf", .bytes = bytes(ptf(1)), .format = &file_hint_ptf, .size = CARVED, .signature = {0, 18}},
        {.name = "r3d RED1",
         .bytes = bytes(red + foreign),
         .format = &file_hint_r3d,
         .size = int64_t(red.size()),
         .signature = {4, 4}},
        {.name = "r3d RED2",
         .bytes = bytes(be32(0) + "RED2" + "xxR2" + foreign),
         .format = &file_hint_r3d,
         .size = CARVED,
         .signature = {4, 4}},
        {.name = "ra",
         .bytes = bytes(ra + foreign),
         .format = &file_hint_ra,
         .size = int64_t(ra.size()),
         .signature = {0, 4}},
    };
}

TEST(MusicVideoUnits, CraftedFiles) {
    const std::string three = midi(1, 3, {300, 700, 50});
    const std::string ogv = ogg_page(0x02, {42}, "\x80theora") + ogg_page(0x00, {200});
    const std::string ogv_later = ogg_page(0x02, {160}, std::string(92, 'o') + "\x80theora") + ogg_page(0x00, {200});
    const std::string mxf_file = mxf(3000, klv("\x01\x02", 300) + klv("\x01\x03", 60, 0) + klv("\x11\x01", 40, 0x81));
    const std::string mxf_short = mxf(1000, klv("\x01\x02", 100, 0), 0);
    std::string mxf_open = mxf(1000);
    mxf_open[14] = 0x02;
    std::string mxf_long_ber = mxf(1000);
    mxf_long_ber[16] = static_cast<char>(0x85);
    const std::string red = r3d(4);
    const std::string red_open = r3d(4, false);
    std::string red_small = r3d(1);
    red_small.replace(0, 4, be32(7));
    run_cases({
        crafted_case("MIDI, three tracks", &file_hint_mid, three + foreign, "mid", int64_t(three.size())),
        crafted_case("MIDI, three tracks and a fourth chunk after them", &file_hint_mid,
                     three + "MTrk" + be32(500) + std::string(500, 'x') + foreign, "mid", int64_t(three.size())),
        crafted_case("MIDI, third track missing", &file_hint_mid, midi(1, 3, {300, 700}) + foreign, "mid", 0),
        crafted_case("MIDI, track longer than the data", &file_hint_mid,
                     midi(0, 1, {0}).substr(0, 18) + be32(0xFFFFFFF8) + foreign, "mid", 0),
        crafted_case("MIDI format 2", &file_hint_mid, midi(2, 1, {100}) + foreign, "mid", 122),
        crafted_case("MIDI format 3", &file_hint_mid, midi(3, 1, {100}) + foreign, nullptr, 0),
        crafted_case("MIDI without tracks", &file_hint_mid, midi(1, 0, {}) + foreign, nullptr, 0),
        crafted_case("Ogg, cut short", &file_hint_ogg, ogg_stream().substr(0, 2000), "ogg", 0, 0),
        crafted_case("Ogg, Theora", &file_hint_ogg, ogv + foreign, "ogv", int64_t(ogv.size())),
        crafted_case("Ogg, Theora at 120", &file_hint_ogg, ogv_later + foreign, "ogv", int64_t(ogv_later.size())),
        crafted_case("Ogg page not the first of its stream", &file_hint_ogg, ogg_page(0x00, {100}) + foreign, "ogg",
                     128),
        crafted_case("Ogg page of version 1", &file_hint_ogg, std::string("OggS\x01", 5) + ogg_stream().substr(5),
                     nullptr, 0),
        crafted_case("MXF, packets after the footer partition", &file_hint_mxf, mxf_file + foreign, "mxf",
                     int64_t(mxf_file.size())),
        crafted_case("MXF, short lengths", &file_hint_mxf, mxf_short + foreign, "mxf", int64_t(mxf_short.size())),
        crafted_case("MXF, open header partition", &file_hint_mxf, mxf_open + foreign, nullptr, 0),
        crafted_case("MXF, five-byte length form", &file_hint_mxf, mxf_long_ber + foreign, nullptr, 0),
        crafted_case("MXF, cut before its footer partition", &file_hint_mxf, mxf_file.substr(0, 2500), "mxf", 0, 0),
        crafted_case("RED1, closed", &file_hint_r3d, red + foreign, "r3d", int64_t(red.size())),
        crafted_case("RED1, closed, more blocks after it", &file_hint_r3d, red + r3d(2).substr(200) + foreign, "r3d",
                     int64_t(red.size())),
        crafted_case("RED1, ended by a foreign block", &file_hint_r3d, red_open + foreign, "r3d",
                     int64_t(red_open.size())),
        crafted_case("RED1, header block below 8 bytes", &file_hint_r3d, red_small + foreign, nullptr, 0),
        crafted_case("RED1 without R1", &file_hint_r3d, be32(200) + "RED1" + "xxR2" + foreign, nullptr, 0),
        crafted_case("RED2 without R2", &file_hint_r3d, be32(0) + "RED2" + "xxR1" + foreign, nullptr, 0),
        crafted_case("RealAudio 4", &file_hint_ra, ra4(60, 1500) + foreign, "ra", int64_t(ra4(60, 1500).size())),
        crafted_case("RealAudio 4 without .ra4", &file_hint_ra, ra4(60, 1500, ".ra5") + foreign, nullptr, 0),
        crafted_case("RealAudio 5", &file_hint_ra, std::string(".ra\xFD\0\x05", 6) + foreign, nullptr, 0),
        crafted_case("RealAudio, byte 4 set", &file_hint_ra, std::string(".ra\xFD\x01\x03", 6) + foreign, nullptr, 0),
        crafted_case("Pro Tools 5", &file_hint_ptf, ptf(5, "Pro Tools"), "ptx", CARVED),
        crafted_case("Pro Tools 5 without its name", &file_hint_ptf, ptf(5, "Pro Tool "), nullptr, 0),
        crafted_case("Pro Tools 2", &file_hint_ptf, ptf(2), nullptr, 0),
        crafted_case("PowerTab 1", &file_hint_ptb, "ptab" + le16(1) + foreign, "ptb", CARVED),
        crafted_case("PowerTab 0", &file_hint_ptb, "ptab" + le16(0) + foreign, nullptr, 0),
        crafted_case("PowerTab 5", &file_hint_ptb, "ptab" + le16(5) + foreign, nullptr, 0),
        crafted_case("Logic Platinum without its footer", &file_hint_lso, lso_magic + foreign, "lso", 0),
        crafted_case("Finale score, two footers", &file_hint_mus,
                     "ENIGMA BINARY FILE-^end" + std::string(600, 'm') + "-^end" + foreign, "mus", 18 + 5 + 600 + 5),
        crafted_case("Finale score without its footer", &file_hint_mus, "ENIGMA BINARY FILE" + foreign, "mus", 0),
    });
}

TEST(MusicVideoUnits, OggPagesInsideAnOggFile) {
    // A later page of the stream being carved does not start a file; a first page does.
    const std::string later = ogg_page(0x00, {100}) + foreign;
    const std::string first = ogg_stream() + foreign;
    const RecognizerIndex index({&file_hint_ogg, &file_hint_mid});
    for (const file_hint_t *current : {&file_hint_ogg, &file_hint_mid}) {
        const file_recovery_t in_progress = current_of(index, current);
        file_recovery_t fresh = idle_record();
        fresh.location.start = 4096;
        offset_skipped_header = 0;
        EXPECT_EQ(index.header(later, 0, fresh, &in_progress), current == &file_hint_ogg ? nullptr : &file_hint_ogg);
        EXPECT_EQ(offset_skipped_header, current == &file_hint_ogg ? 4096u : 0u);
        fresh = idle_record();
        EXPECT_EQ(index.header(first, 0, fresh, &in_progress), &file_hint_ogg);
    }
    header_ignored(nullptr);
}

TEST(MusicVideoUnits, MxfLengthsAtTheWindowsEdge) {
    // Packets after the footer partition whose length fields fall on the last bytes of a
    // data check's window (the key ends 1 to 4 bytes before it): each is read whole, in the
    // next call, and the file is cut after the last packet.
    for (unsigned int before_end : {16u, 17u, 18u, 19u, 20u}) {
        for (unsigned char form : {static_cast<unsigned char>(0), static_cast<unsigned char>(0x84)}) {
            const std::string head = mxf(1000);
            // A padding packet that puts the next key before_end bytes before a block's end.
            const size_t pad_start = head.size();
            const size_t target = (pad_start + 17 + 3 + 511) / 512 * 512 + 512 - before_end;
            const std::string pad = klv("\x01\x05", target - pad_start - 20);
            const std::string s = head + pad + klv("\x01\x06", 77, form) + klv("\x01\x07", 5, 0x82);
            SCOPED_TRACE(testing::Message() << before_end << " " << int(form));
            ASSERT_EQ((pad_start + pad.size()) % 512, 512 - before_end);
            EXPECT_EQ(carved_size(&file_hint_mxf, s + foreign), s.size());
        }
    }
}

TEST(MusicVideoUnits, HostileSizesEndCleanly) {
    // A footer partition at the top of the 64-bit range: the file never reaches it.
    std::string far = mxf(1000);
    far.replace(20 + 24, 8, be64(0xFFFFFFFFFFFFFFF0ull));
    EXPECT_EQ(carved_size(&file_hint_mxf, far + foreign), 0u);
    // Lengths that reach past the 32-bit range in each chain: the walks move on without
    // wrapping and the file checks reject what the disk does not hold.
    EXPECT_EQ(
        carved_size(&file_hint_mxf, mxf(1000, klv("\x01\x02", 0, 0x84).substr(0, 17) + be32(0xFFFFFFFF)) + foreign),
        0u);
    std::string red = r3d(2);
    red.replace(200, 4, be32(0xFFFFFFFF));
    EXPECT_EQ(carved_size(&file_hint_r3d, red + foreign), 0u);
}

} // namespace
