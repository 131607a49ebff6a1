// The formats made of records that each give their own length: the walk follows them block
// by block and ends the file at the first record that does not fit; one format ends at a
// closing tag instead.
#include <gtest/gtest.h>

#include "carve/file_list.h"
#include "carvekit.h"
#include "logcapture.h"
#include "recognizer_kit.h"
#include "sample_search.h"

using namespace recognizer_kit;

namespace {

// Address book records: "LJ", a type byte, a zero and the big-endian length; the first is
// the header.
Bytes address_book(std::vector<uint32_t> lengths, uint8_t type = 0x0A) {
    Writer w;
    size_t off = 0;
    for (uint32_t length : lengths) {
        w.str(off, "LJ").u8(off + 2, off == 0 ? type : 0x01).u8(off + 3, 0).be32(off + 4, length);
        off += length < 8 ? 8 : length;
    }
    w.need(off + 8);
    w.str(off, "XX"); // what follows is no record
    return w.b;
}

// A version word, then "8BIM" blocks with a key and the length after their 12 bytes.
Bytes brushes(std::vector<std::pair<const char *, uint32_t>> blocks) {
    Writer w;
    w.bytes(0, {0x00, 0x0A, 0x00, 0x02});
    size_t off = 4;
    for (const auto &[key, length] : blocks) {
        w.str(off, "8BIM").str(off + 4, key).be32(off + 8, length);
        off += 12 + length;
    }
    w.need(off + 12);
    w.str(off, "junk");
    return w.b;
}

// The length of an AMR frame by its header byte's frame type (bits 3 to 6): the eight
// speech modes, comfort noise (8) and no data (15), the header byte included.
size_t amr_length(uint8_t f) {
    static const size_t lengths[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};
    return lengths[(f >> 3) & 15];
}

// "#!AMR" 0A and frames given by their first byte (zeros after it), then end.
Bytes amr(std::vector<uint8_t> frames, uint8_t end) {
    Writer w;
    w.str(0, "#!AMR\n");
    size_t off = 6;
    for (uint8_t f : frames) {
        w.u8(off, f);
        if (amr_length(f) > 1)
            w.u8(off + 1, 0x55);
        off += amr_length(f);
    }
    w.u8(off, end).u8(off + 1, 0x55).need(off + 4);
    return w.b;
}

// An AMR file as a recorder writes it: "#!AMR" 0A, then frames of the given header bytes
// (frame type and the quality bit) with speech bits of random bytes.
Bytes amr_speech(const std::vector<uint8_t> &frames) {
    Bytes b = {'#', '!', 'A', 'M', 'R', '\n'};
    uint32_t seed = 4242;
    for (uint8_t f : frames) {
        const Bytes bits = filler(amr_length(f) - 1, seed++);
        b.push_back(f);
        b.insert(b.end(), bits.begin(), bits.end());
    }
    return b;
}

// The bytes without the n bytes of the end mark a builder puts after the last record.
Bytes without_end(Bytes b, size_t n) {
    b.erase(b.end() - static_cast<std::ptrdiff_t>(n), b.end());
    return b;
}

// Bacula blocks of the given lengths: the block number at 8 and "BB02" at 12.
Bytes bacula(std::vector<uint32_t> lengths, const char *last_magic = "XXXX") {
    Writer w;
    size_t off = 0;
    uint32_t number = 0;
    for (uint32_t length : lengths) {
        w.be32(off + 4, length).be32(off + 8, number++).str(off + 12, "BB02");
        off += length;
    }
    w.be32(off + 4, 100).str(off + 12, last_magic).need(off + 24);
    return w.b;
}

// A Blender file with 4- or 8-byte pointers in either byte order: the blocks of the given
// data lengths, then "ENDB".
Bytes blender(char pointer, bool little, std::vector<uint32_t> lengths, size_t pad_to = 0) {
    const size_t header = pointer == '_' ? 20 : 24;
    Writer w;
    w.str(0, "BLENDER").u8(7, pointer).u8(8, little ? 'v' : 'V').str(9, "279");
    size_t off = 12;
    for (uint32_t length : lengths) {
        w.str(off, "DATA");
        little ? w.le32(off + 4, length) : w.be32(off + 4, length);
        off += header + length;
    }
    if (pad_to > off + header) {
        // One block more to make the file end where asked.
        const uint32_t length = static_cast<uint32_t>(pad_to - off - 2 * header);
        w.str(off, "TEST");
        little ? w.le32(off + 4, length) : w.be32(off + 4, length);
        off += header + length;
    }
    w.str(off, "ENDB").need(off + header);
    return w.b;
}

// "caff", version 1, "desc" of 32 bytes, then the given chunks (type, size) and end bytes.
Bytes caf(std::vector<std::pair<const char *, uint64_t>> chunks, std::initializer_list<uint8_t> end) {
    Writer w;
    w.str(0, "caff").bytes(4, {0x00, 0x01, 0x00, 0x00}).str(8, "desc").be64(12, 32);
    size_t off = 8 + 12 + 32;
    for (const auto &[type, size] : chunks) {
        w.str(off, type).be64(off + 4, size);
        off += 12 + (size < 4096 ? size : 0);
    }
    w.bytes(off, end).need(off + 12);
    return w.b;
}

// DHAV frames of the given lengths, then no frame.
Bytes dhav(std::vector<uint32_t> lengths) {
    Writer w;
    size_t off = 0;
    for (uint32_t length : lengths) {
        w.str(off, "DHAV").le32(off + 12, length);
        off += length < 16 ? 16 : length;
    }
    w.str(off, "XHAV").need(off + 16);
    return w.b;
}

std::string utf16(const std::string &text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// A Pinnacle project: the UTF-16 declaration and opening tag, body bytes, the closing tag.
Bytes axp(size_t body, bool closed = true) {
    std::string text = "\xFF\xFE" + utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<VFNGDocument>");
    text += utf16(std::string(body / 2, 'x'));
    if (closed)
        text += utf16("</VFNGDocument>\r\n");
    return Bytes(text.begin(), text.end());
}

RECOGNIZER_SIGNATURES(record_walk_signatures) {
    return {
        {.name = "ab", .bytes = address_book({64, 100, 40}), .format = &file_hint_addressbook, .size = 204,
         .signature = {0, 2}},
        {.name = "abr", .bytes = brushes({{"samp", 400}, {"patt", 200}}), .format = &file_hint_abr, .size = 628,
         .min_filesize = 416, .signature = {2, 11}},
        {.name = "amr", .bytes = amr({0x3C, 0x3C, 0x04}, 0x80), .format = &file_hint_amr, .size = 6 + 32 + 32 + 13,
         .signature = {0, 6}},
        {.name = "bac", .bytes = bacula({100, 200}), .format = &file_hint_bac, .size = 300, .min_filesize = 100,
         .signature = {8, 8}},
        {.name = "blend", .bytes = blender('_', true, {100, 50}), .format = &file_hint_blend,
         .size = 12 + 120 + 70 + 20, .signature = {0, 7}},
        {.name = "caf", .bytes = caf({{"data", 100}}, {0x00}), .format = &file_hint_caf, .size = 164,
         .min_filesize = 20, .signature = {0, 12}},
        {.name = "dad", .bytes = dhav({100, 200}), .format = &file_hint_dad, .size = 300, .min_filesize = 100,
         .signature = {0, 4}},
        {.name = "axp", .bytes = axp(600), .format = &file_hint_axp, .size = int64_t(axp(600).size()),
         .signature = {0, 112}},
    };
}

TEST(RecordWalkUnits, WalksEndAtTheFirstRecordThatDoesNotFit) {
    Bytes ab_short = address_book({64, 100, 40});
    ab_short[204 + 7] = 7; // a record length below 8
    ab_short[204] = 'L';
    ab_short[205] = 'J';
    Bytes amr_silence = amr({0x3C}, 0x00); // a zero frame header with zero bytes after it
    amr_silence[6 + 32 + 1] = 0;
    run_cases({
        {.name = "ab bad magic", .bytes = address_book({64, 100, 40}), .format = &file_hint_addressbook, .size = 204},
        {.name = "ab short record", .bytes = ab_short, .format = &file_hint_addressbook, .size = 204},
        {.name = "ab type 1A", .bytes = address_book({64, 40}, 0x1A), .format = &file_hint_addressbook, .size = 104},
        {.name = "ab type 0B", .bytes = address_book({64, 40}, 0x0B), .format = &file_hint_addressbook,
         .accepted = false},
        {.name = "ab header below 8", .bytes = address_book({7}), .format = &file_hint_addressbook, .accepted = false},
        // Blocks met in the first 512 bytes must be "8BIM" blocks.
        {.name = "abr junk block", .bytes = brushes({{"samp", 100}}), .format = &file_hint_abr, .accepted = false},
        {.name = "amr frame with bit 0x80", .bytes = amr({0x3C, 0x24}, 0x84), .format = &file_hint_amr,
         .size = 6 + 32 + 20},
        {.name = "amr zero frames", .bytes = amr({0x00, 0x3C}, 0x83), .format = &file_hint_amr, .size = 6 + 13 + 32},
        {.name = "amr silence", .bytes = amr_silence, .format = &file_hint_amr, .size = 6 + 32},
        {.name = "amr first frame 0x83", .bytes = amr({}, 0x01), .format = &file_hint_amr, .accepted = false},
        {.name = "amr first frame zeros", .bytes = Writer(10).str(0, "#!AMR\n").b, .format = &file_hint_amr,
         .accepted = false},
        {.name = "bac short block", .bytes = bacula({100, 23}), .format = &file_hint_bac, .size = 100},
        {.name = "bac header below 24", .bytes = bacula({23}), .format = &file_hint_bac, .accepted = false},
        // Each pointer size and byte order, the file ending after the "ENDB" block header.
        {.name = "blend 4 be", .bytes = blender('_', false, {100}), .format = &file_hint_blend, .size = 12 + 120 + 20},
        {.name = "blend 8 le", .bytes = blender('-', true, {100}), .format = &file_hint_blend, .size = 12 + 124 + 24},
        {.name = "blend 8 be", .bytes = blender('-', false, {3000, 1}), .format = &file_hint_blend,
         .size = 12 + 3024 + 25 + 24},
        {.name = "blend other pointer", .bytes = blender('x', true, {100}), .format = &file_hint_blend,
         .accepted = false},
        // The last bytes carved are the "ENDB" header: the file keeps them.
        {.name = "blend ending the disk", .bytes = blender('_', true, {100}, 1024), .format = &file_hint_blend,
         .size = 1024, .after = 0},
        {.name = "blend 8 ending the disk", .bytes = blender('-', false, {100}, 1536), .format = &file_hint_blend,
         .size = 1536, .after = 0},
        // A chunk that starts with a zero byte is no chunk: the file ends where it starts.
        {.name = "caf ends at a zero byte", .bytes = caf({{"data", 100}, {"free", 20}}, {0x00, 'x'}),
         .format = &file_hint_caf, .size = 164 + 32},
        {.name = "caf desc size top bit", .bytes = [] {
             Bytes b = caf({}, {0});
             b[12] = 0x80;
             return b;
         }(),
         .format = &file_hint_caf, .accepted = false},
        // A size so large that no disk holds the chunk ends the file at the chunk.
        {.name = "caf chunk past any disk", .bytes = caf({{"data", 0x7FFFFFFFFFFFFFF0ull}}, {}),
         .format = &file_hint_caf, .size = 52},
        {.name = "dad short frame", .bytes = dhav({100, 15}), .format = &file_hint_dad, .size = 100},
        {.name = "dad header below 16", .bytes = dhav({15}), .format = &file_hint_dad, .accepted = false},
        // The closing tag across the block edge, and a project that never closes.
        {.name = "axp tag across blocks", .bytes = axp(1024 - 114 - 10), .format = &file_hint_axp,
         .size = int64_t(axp(1024 - 114 - 10).size())},
        {.name = "axp unclosed", .bytes = axp(600, false), .format = &file_hint_axp, .size = CARVED},
    });
}

TEST(RecordWalkUnits, CafDataOfUnknownSizeRunsOn) {
    // The chunk's size is all ones: the file is carved on to the end of the disk and kept.
    const Bytes bytes = caf({{"data", UINT64_MAX}}, {0x55});
    const Result r = run_case({.name = "caf", .bytes = bytes, .format = &file_hint_caf, .size = CARVED});
    EXPECT_EQ(r.carved, (bytes.size() + 65536 + 511) / 512 * 512);
}

TEST(RecordWalkUnits, BadBaculaBlocksAreLogged) {
    LogCapture log(LOG_LEVELS_DEFAULT);
    run_case({.name = "bac", .bytes = bacula({100, 200}), .format = &file_hint_bac, .size = 300});
    EXPECT_NE(log.text().find("file_bac: invalid block at 300\n"), std::string::npos);
}

TEST(RecordWalkUnits, HugeLengthsNeverWrapTheWalk) {
    // Lengths near 2^32 in 32-bit fields and near 2^64 in 64-bit fields: the walk waits for
    // data that never comes (the file is then too short) or ends at the record; it never
    // wraps back into the window.
    Writer blend;
    blend.str(0, "BLENDER_v279").str(12, "DATA").le32(16, 0xFFFFFFFF).need(512);
    Writer ab;
    ab.str(0, "LJ").u8(2, 0x0A).be32(4, 0xFFFFFFFF).need(512);
    run_cases({
        {.name = "blend", .bytes = blend.b, .format = &file_hint_blend, .size = 0},
        {.name = "ab", .bytes = ab.b, .format = &file_hint_addressbook, .size = 0},
    });
}

TEST(RecordWalkUnits, DhavFramesOfTheRecordingInProgress) {
    const Bytes frame = dhav({100});
    const RecognizerIndex index({&file_hint_dad});
    const auto lookup = [&](uint64_t walked_to, uint32_t blocksize) {
        file_recovery_t current = index.in_progress(&file_hint_dad);
        current.file_size = 65536;
        current.calculated_file_size = walked_to;
        current.blocksize = blocksize;
        file_recovery_t fresh = idle_record();
        return index.lookup(frame.data(), frame.size(), fresh, &current) != nullptr;
    };
    // The frame the walk of the current recording expects next belongs to it.
    EXPECT_FALSE(lookup(65536, 512));
    // One found elsewhere inside it starts a new file.
    EXPECT_TRUE(lookup(65000, 512));
    // With blocks too small for a frame header the recording cannot be walked: every frame
    // belongs to it.
    EXPECT_FALSE(lookup(65000, 15));
    // A frame inside a file of another format starts a recording.
    file_recovery_t other = index.in_progress(nullptr);
    file_recovery_t fresh = idle_record();
    EXPECT_NE(index.lookup(frame.data(), frame.size(), fresh, &other), nullptr);
}

TEST(RecordWalkUnits, WalksEndAtTheLastRecordBeforeRandomBytes) {
    // The records are followed by random bytes, as slack holds them, not by an end mark.
    run_cases({
        {.name = "ab", .bytes = without_end(address_book({64, 100, 40}), 8), .format = &file_hint_addressbook,
         .size = 204},
        {.name = "abr", .bytes = without_end(brushes({{"samp", 400}, {"patt", 200}}), 12), .format = &file_hint_abr,
         .size = 628},
        {.name = "bac", .bytes = without_end(bacula({100, 200}), 24), .format = &file_hint_bac, .size = 300},
        {.name = "dad", .bytes = without_end(dhav({100, 200}), 16), .format = &file_hint_dad, .size = 300},
        {.name = "caf", .bytes = without_end(caf({{"data", 100}, {"free", 20}}, {}), 12), .format = &file_hint_caf,
         .size = 164 + 32},
        {.name = "amr", .bytes = amr_speech({0x3C, 0x3C, 0x44, 0x7C, 0x24}), .format = &file_hint_amr,
         .size = 6 + 32 + 32 + 6 + 1 + 20},
    });
}

TEST(RecordWalkUnits, CafChunksThatCannotBeOneEndTheFile) {
    // desc, then a data chunk of 100 bytes: the chunks end at 164.
    const auto after_data = [](std::initializer_list<uint8_t> bytes) { return caf({{"data", 100}}, bytes); };
    // A type of unprintable bytes with a small size, then a chunk starting with a zero byte.
    Bytes unprintable = after_data({0x01, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 16});
    unprintable.resize(164 + 28 + 12, 0);
    // A chunk whose size runs past the end of the disk, the disk ending with the block.
    Bytes past_the_disk = caf({{"data", 100}, {"free", 5000}}, {});
    past_the_disk.resize(1024, 'f');
    run_cases({
        {.name = "unprintable type", .bytes = unprintable, .format = &file_hint_caf, .size = 164},
        {.name = "no data chunk of unknown size",
         .bytes = after_data({'f', 'r', 'e', 'e', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         .format = &file_hint_caf, .size = 164},
        {.name = "chunk past the disk's end", .bytes = past_the_disk, .format = &file_hint_caf, .size = 164,
         .after = 0},
    });
}

TEST(RecordWalkUnits, AmrFramesOfEveryType) {
    // A frame header of an unused type (9 to 14) is no frame; comfort noise and no-data
    // frames have lengths of their own.
    Bytes past_the_disk = amr_speech(std::vector<uint8_t>(32, 0x3C));
    past_the_disk.resize(1024);
    run_cases({
        {.name = "comfort noise and no data", .bytes = amr({0x3C, 0x44, 0x7C, 0x7C, 0x24}, 0x80),
         .format = &file_hint_amr, .size = 6 + 32 + 6 + 1 + 1 + 20},
        {.name = "unused type after the last frame", .bytes = amr({0x3C, 0x3C}, 0x6C), .format = &file_hint_amr,
         .size = 6 + 64},
        {.name = "unused type first", .bytes = Writer(10).str(0, "#!AMR\n").u8(6, 0x4C).b, .format = &file_hint_amr,
         .accepted = false},
        // The last frame is cut by the end of the disk: the file ends at the frame before.
        {.name = "frame past the disk's end", .bytes = past_the_disk, .format = &file_hint_amr, .size = 6 + 31 * 32,
         .after = 0},
    });
}

TEST(RecordWalkUnits, RecordsPastTheCarvedDataAreNotKept) {
    // The last record announces more bytes than the disk holds after it: the file ends at
    // the last whole record.  A recording keeps what was carved of its last frame.
    const auto ending_the_disk = [](Bytes b) {
        b.resize(1024, 0x33);
        return b;
    };
    run_cases({
        {.name = "ab", .bytes = ending_the_disk(address_book({64, 100, 5000})), .format = &file_hint_addressbook,
         .size = 164, .after = 0},
        {.name = "abr", .bytes = ending_the_disk(brushes({{"samp", 400}, {"patt", 5000}})), .format = &file_hint_abr,
         .size = 416, .after = 0},
        {.name = "bac", .bytes = ending_the_disk(bacula({100, 5000})), .format = &file_hint_bac, .size = 100,
         .after = 0},
        {.name = "ab header past the disk", .bytes = ending_the_disk(address_book({5000})),
         .format = &file_hint_addressbook, .size = 0, .after = 0},
        {.name = "dad", .bytes = ending_the_disk(dhav({100, 5000})), .format = &file_hint_dad, .size = 1024,
         .after = 0},
    });
}

TEST(RecordWalkUnits, FfmpegCafFilesBetweenRandomFillerComeBack) {
    // PCM ends with its data chunk, ALAC with the packet table after it; a file written to a
    // pipe has a data chunk of unknown size and runs on to the next file.
    expect_samples_found("media",
                         {
                             {"tone-pcm.caf", "caf"},
                             {"tone-stream.caf", "caf", false},
                             {"tone-alac.caf", "caf"},
                         },
                         {"caf"});
}

TEST(RecordWalkUnits, AmrFilesBetweenRandomFillerComeBack) {
    // Nothing tells a frame header from a random byte that happens to be one (about one byte
    // in thirteen): a file followed by such bytes comes back with them, as the frames they
    // make.  Every other file comes back as it was.
    const std::vector<Bytes> files = {
        amr_speech(std::vector<uint8_t>(50, 0x3C)),
        amr_speech({0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C, 0x44, 0x7C, 0x7C, 0x3C}),
        amr_speech({0x3C, 0x3C, 0x44, 0x7C, 0x7C, 0x7C, 0x44, 0x34, 0x2C}),
        amr_speech({0x44, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x2C, 0x2C}),
    };
    std::vector<carvekit_piece> pieces;
    for (size_t k = 0; k < files.size(); k++)
        pieces.push_back({0x8000 + k * 0x4000, files[k]});
    const std::vector<uint8_t> image = carvekit_image(0x20000, pieces);
    const carvekit_result r = carvekit_search(image, {carvekit_format("amr")});
    ASSERT_EQ(r.files.size(), files.size());
    for (size_t k = 0; k < files.size(); k++) {
        SCOPED_TRACE(k);
        // The frames the filler after the file makes.
        size_t end = pieces[k].offset + files[k].size();
        while ((image[end] & 0x83) == 0 && amr_length(image[end]) != 0 &&
               (image[end] | image[end + 1] | image[end + 2] | image[end + 3]) != 0)
            end += amr_length(image[end]);
        EXPECT_EQ(r.files[k].offset, pieces[k].offset);
        EXPECT_EQ(r.files[k].extension, "amr");
        EXPECT_TRUE(r.files[k].bytes == Bytes(image.begin() + pieces[k].offset, image.begin() + end))
            << r.files[k].size << " bytes for a file of " << files[k].size();
    }
}

} // namespace
