// The formats whose header announces the file's size: one header per registered signature,
// then the field tests that take or refuse a header and the size each found file is cut
// to (a shorter carve is rejected, a longer one cut).
#include <gtest/gtest.h>

#include "carve/file_list.h"
#include "logcapture.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// Stores the low 32 bits at o and the high 32 bits at o + 4, which is little-endian order for the
// whole value. It returns the writer, as the Writer calls do, so more fields can be chained after
// it.
Writer &le64(Writer &w, size_t o, uint64_t v) {
    return w.le32(o, static_cast<uint32_t>(v)).le32(o + 4, static_cast<uint32_t>(v >> 32));
}

// The count at 12 is in pages of 4096 bytes, so the two pages of the registered header stand for
// 8192 bytes. A count of 0 is refused.
Bytes onecd(uint32_t pages) {
    Writer w(64);
    w.bytes(0, {'1', 'C', 'D', 'B', 'M', 'S', 'V', '8', 0x08}).le32(12, pages);
    return w.b;
}

// The expected size is 32 + next_offset + next_size: 1000 and 200 give 1232. Both values are
// 64-bit, so a test can announce an end past 4 GiB or one whose sum wraps. The major version goes
// to byte 6, right after the six signature bytes.
Bytes seven_zip(uint8_t major, uint64_t next_offset, uint64_t next_size) {
    Writer w(64);
    w.bytes(0, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, major, 4});
    le64(w, 12, next_offset);
    le64(w, 20, next_size);
    return w.b;
}

// The big-endian length leaves out the 8 bytes of "FORM" and of the length itself, so 1000
// announces a file of 1008. The type argument runs on into the first chunk's name: "AIFFCOMM"
// fills bytes 8 to 15, and the ILBM cases differ only in that second half.
Bytes form(uint32_t length, const char *type) {
    Writer w(64);
    w.str(0, "FORM").be32(4, length).str(8, type);
    return w.b;
}

// All fields are big-endian. The file ends at data_offset + data_size, so 24 and 1000 give 1024. A
// data_size of 0xFFFFFFFF stands for unknown and announces no end.
Bytes au(uint32_t data_offset, uint32_t data_size, uint32_t encoding, uint32_t channels) {
    Writer w(64);
    w.str(0, ".snd").be32(4, data_offset).be32(8, data_size).be32(12, encoding).be32(16, 8000).be32(20, channels);
    return w.b;
}

// The registered signature starts at 6, not at 0: four bytes and the nine letters make its length
// of 13. The size at 2 lies before it.
Bytes ticket(uint32_t size) {
    Writer w(64);
    w.le32(2, size).bytes(6, {0x07, 0x00, 0x07, 0x09}).str(10, "TaTickets");
    return w.b;
}

// info_size is written as the single byte at 14, which is enough for the values 40, 41 and 124
// used here. The reserved word at 6 must be 0 for the header to be taken.
Bytes bmp(uint32_t size, uint32_t data_offset, uint8_t info_size = 40, uint32_t reserved = 0) {
    Writer w(64);
    w.str(0, "BM").le32(2, size).le32(6, reserved).le32(10, data_offset).u8(14, info_size);
    return w.b;
}

// "BPG" FB, format and flags bytes, then the width, height and data length groups.
Bytes bpg(std::initializer_list<uint8_t> numbers) {
    // Each number is made of 7-bit groups, highest first, and a set top bit says that another byte
    // follows. With {0x40, 0x30, 0x83, 0x10} the width is 64, the height 48 and the data length 3
    // * 128 + 16 = 400. The expected size adds the 6 fixed bytes and the 4 number bytes to that:
    // 410.
    Writer w(64);
    w.bytes(0, {'B', 'P', 'G', 0xFB, 0x00, 0x00}).bytes(6, numbers);
    return w.b;
}

// The version is one little-endian word, so 0x0103 puts the minor 3 at 24 and the major 1 at 25.
// The size at 8 covers the whole file, and 36 is the smallest one taken.
Bytes cab(uint32_t size, uint16_t version = 0x0103) {
    Writer w(64);
    w.str(0, "MSCF").le32(8, size).le16(24, version);
    return w.b;
}

Bytes chm(uint32_t size) {
    // The size field at 104 ends at 108, so the 64 bytes that serve most headers here would not
    // hold it. The 16 bytes of signature cover the text and the three fixed words after it.
    Writer w(128);
    w.str(0, "ITSF").le32(4, 3).le32(8, 0x60).le32(12, 1).le32(104, size);
    return w.b;
}

Bytes d2s(uint32_t size) {
    Writer w(64);
    w.bytes(0, {0x55, 0xAA, 0x55, 0xAA, 0x60, 0, 0, 0}).le32(8, size).str(20, "Hero");
    return w.b;
}

// The header size must be smaller than the file size: 112 in a file of 112 is refused, 112 in one
// of 3000 is taken. The version is text, and its three characters must be digits.
Bytes dex(const char *version, uint32_t size, uint32_t header_size) {
    Writer w(128);
    w.str(0, "dex\n").str(4, version).le32(32, size).le32(36, header_size);
    return w.b;
}

// The length counts from byte 12 on, after "AT&TFORM" and the length itself, so 1042 announces
// 1054 bytes.
Bytes djv(uint32_t length) {
    Writer w(64);
    w.str(0, "AT&TFORM").be32(8, length).str(12, "DJVU");
    return w.b;
}

// size_be is written big-endian whichever magic is given, because the size is expected to be read
// that way for "XPDS" too. The text at 136 is the same moment as created_unix, which the date test
// relies on.
Bytes dpx(const char *magic, uint32_t size_be, const char *version = "V1.0") {
    Writer w(256);
    w.str(0, magic).str(8, version).be32(16, size_be).str(136, "2015:06:30:14:05:09:UTC");
    return w.b;
}

// The Tajima text header: "LA:" name, "ST:" stitch count field, "CO:" colour count.
Bytes dst(const char *stitches) {
    // The registered signature is the four bytes from 19: the 0x0D that closes the name line, then
    // "ST:". The expected size is the 512 bytes of this header plus 3 per stitch, so 123 gives
    // 881.
    Writer w(512);
    w.str(0, "LA:sample        ").u8(19, 0x0D).str(20, "ST:").u8(30, 0x0D).str(31, "CO:  1");
    // Copied without a terminator into the seven bytes between "ST:" and the 0x0D at 30. A longer
    // count would overwrite that 0x0D and then the "CO:" field.
    w.raw(23, stitches, strlen(stitches));
    return w.b;
}

const uint8_t header_guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t file_properties_guid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t stream_properties_guid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t audio_guid[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t video_guid[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// Fills the object list where a test needs more entries but no size or stream type. A header
// announcing three objects is refused, so each ASF header expected to be taken announces four.
const uint8_t other_guid[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// size is what the object claims, which may be impossible on purpose; asf() decides how much room
// it really gets. A file_size of 0 or a null stream means that those fields are not written.
struct AsfObject {
    const uint8_t *guid;
    uint64_t size;
    uint64_t file_size = 0;      // file properties: at 40
    uint64_t created = 0;        // file properties: at 48
    const uint8_t *stream = nullptr; // stream properties: the stream type at 24
};

// A header object with the given objects after its 30 bytes.
Bytes asf(const std::vector<AsfObject> &objects, uint32_t count = 0) {
    // A count of 0 announces the real number of objects. Any other value is written as given, so a
    // test can announce three while only one is laid out.
    Writer w(30);
    size_t off = 30;
    for (const AsfObject &o : objects) {
        w.raw(off, o.guid, 16);
        le64(w, off + 16, o.size);
        // These two fields end at byte 56 of the object, so an object with a file_size needs a
        // size of at least 56. In a smaller one, the next object would be written over them.
        if (o.file_size != 0) {
            le64(w, off + 40, o.file_size);
            le64(w, off + 48, o.created);
        }
        if (o.stream != nullptr)
            w.raw(off + 24, o.stream, 16);
        // Objects too small or too large to stand as they say are laid out as 24 bytes.
        off += o.size < 24 || o.size > 65536 ? 24 : static_cast<size_t>(o.size);
        // An object writes only its first fields, so the buffer is grown to its full size here.
        // Without this the last object would be cut short and the header size below would come out
        // too small.
        w.need(off);
    }
    // The header is filled in last because its size field takes the final buffer length. For wmv()
    // that is 30 + 104 + 90 + 90 + 46 = 360.
    w.raw(0, header_guid, 16);
    le64(w, 16, w.b.size());
    w.le32(24, count != 0 ? count : static_cast<uint32_t>(objects.size()));
    return w.b;
}

// 2015-06-30 14:05:09 UTC in NTFS time and in engine time.
const uint64_t created_ntfs = (1435673109ull + 11644473600ull) * 10000000ull;
// NTFS time counts steps of 100 ns from 1601, hence the 11644473600 seconds added above and the
// factor of 10000000. Both constants must name the same second, since the date test writes one and
// expects the other.
const int32_t created_unix = 1435673109;

// Holds an audio and a video stream, and the video decides for "wmv"; the audio stream alone gives
// "wma". file_size is only the announced size and has nothing to do with the bytes built here.
Bytes wmv(uint64_t file_size) {
    return asf({{.guid = file_properties_guid, .size = 104, .file_size = file_size, .created = created_ntfs},
                {.guid = stream_properties_guid, .size = 90, .stream = audio_guid},
                {.guid = stream_properties_guid, .size = 90, .stream = video_guid},
                {.guid = other_guid, .size = 46}});
}

// One valid header per format. signature gives the offset and length of the bytes the format is
// recognized by, so a change to a builder that moves those bytes must be followed here. size is
// worked out from the announced fields, not from the length of bytes.
RECOGNIZER_SIGNATURES(header_sized_signatures) {
    return {
        {.name = "1cd", .bytes = onecd(2), .format = &file_hint_1cd, .size = 8192, .signature = {0, 9}},
        {.name = "7z", .bytes = seven_zip(0, 1000, 200), .format = &file_hint_7z, .size = 1232, .min_filesize = 31,
         .signature = {0, 6}},
        {.name = "aiff", .bytes = form(1000, "AIFFCOMM"), .format = &file_hint_aif, .size = 1008, .signature = {0, 4}},
        {.name = "au", .bytes = au(24, 1000, 3, 1), .format = &file_hint_au, .size = 1024, .min_filesize = 111,
         .signature = {0, 4}},
        {.name = "ticket", .bytes = ticket(700), .format = &file_hint_bin, .extension = "Ticket.bin", .size = 700,
         .min_filesize = 65, .signature = {6, 13}},
        {.name = "bmp", .bytes = bmp(3000, 54), .format = &file_hint_bmp, .size = 3000, .min_filesize = 65,
         .signature = {0, 2}},
        {.name = "bpg", .bytes = bpg({0x40, 0x30, 0x83, 0x10}), .format = &file_hint_bpg, .size = 410,
         .signature = {0, 4}},
        {.name = "cab", .bytes = cab(5000), .format = &file_hint_cab, .size = 5000, .signature = {0, 4}},
        {.name = "chm", .bytes = chm(4000), .format = &file_hint_chm, .size = 4000, .signature = {0, 16}},
        {.name = "d2s", .bytes = d2s(900), .format = &file_hint_d2s, .size = 900, .signature = {0, 8}},
        {.name = "dex", .bytes = dex("035", 3000, 112), .format = &file_hint_dex, .size = 3000, .signature = {0, 4}},
        {.name = "djv", .bytes = djv(1042), .format = &file_hint_djv, .size = 1054, .signature = {0, 8}},
        {.name = "dpx big-endian", .bytes = dpx("SDPX", 2048), .format = &file_hint_dpx, .size = 2048,
         .signature = {0, 4}},
        {.name = "dpx little-endian", .bytes = dpx("XPDS", 2048), .format = &file_hint_dpx, .size = 2048,
         .signature = {0, 4}},
        {.name = "dst", .bytes = dst("  123"), .format = &file_hint_dst, .size = 881, .signature = {19, 4}},
        {.name = "asf", .bytes = wmv(5000), .format = &file_hint_asf, .extension = "wmv", .size = 5000,
         .signature = {0, 16}},
    };
}

// With accepted = false the header itself is refused. A size of 0 means that the header was taken
// but the carve was shorter than announced, and CARVED means that no size was announced and the
// carve is kept whole.
TEST(HeaderSizedUnits, HeadersAndSizes) {
    // Many rows come in pairs around a limit, so change both together. For au, 24 + 86 = 110 is
    // refused and 24 + 87 = 111 taken. For bmp, an offset of 40 counts as 64, so size 64 is
    // refused and 65 taken. The long bpg width uses five bytes, then height and length one each: 6
    // + 7 + 32 = 45. The dpx size 0x00080000 would read as 2048 in the other byte order and fit
    // the carve, so the expected 0 shows which order is used.
    run_cases({
        // The announced size decides: a longer carve is cut, a shorter one rejected.
        {.name = "1cd cut short", .bytes = onecd(100), .format = &file_hint_1cd, .size = 0, .after = 4096},
        {.name = "1cd without pages", .bytes = onecd(0), .format = &file_hint_1cd, .accepted = false},
        // next header offset + size + 32, in 64 bits
        {.name = "7z large", .bytes = seven_zip(0, 0x100000000ull, 16), .format = &file_hint_7z, .size = 0},
        {.name = "7z empty archive", .bytes = seven_zip(0, 0, 6), .format = &file_hint_7z, .size = 38},
        {.name = "7z version 1", .bytes = seven_zip(1, 1000, 200), .format = &file_hint_7z, .accepted = false},
        {.name = "7z no next header", .bytes = seven_zip(0, 1000, 0), .format = &file_hint_7z, .accepted = false},
        {.name = "7z end past 2^64", .bytes = seven_zip(0, UINT64_MAX - 20, 200), .format = &file_hint_7z,
         .accepted = false},
        {.name = "aifc", .bytes = form(1000, "AIFCFVER"), .format = &file_hint_aif, .size = 1008},
        {.name = "ilbm", .bytes = form(1000, "ILBMBMHD"), .format = &file_hint_aif, .extension = "iff", .size = 1008},
        {.name = "other form", .bytes = form(1000, "ILBMCMAP"), .format = &file_hint_aif, .accepted = false},
        {.name = "form too short", .bytes = form(3, "AIFFCOMM"), .format = &file_hint_aif, .accepted = false},
        // An unknown data size keeps the carve, only the minimum applies.
        {.name = "au unknown size", .bytes = au(24, 0xFFFFFFFF, 3, 1), .format = &file_hint_au, .size = CARVED,
         .min_filesize = 111},
        {.name = "au too small", .bytes = au(24, 86, 3, 1), .format = &file_hint_au, .accepted = false},
        {.name = "au smallest", .bytes = au(24, 87, 3, 1), .format = &file_hint_au, .size = 111},
        {.name = "au data offset 23", .bytes = au(23, 1000, 3, 1), .format = &file_hint_au, .accepted = false},
        {.name = "au encoding 28", .bytes = au(24, 1000, 28, 1), .format = &file_hint_au, .accepted = false},
        {.name = "au no channel", .bytes = au(24, 1000, 3, 0), .format = &file_hint_au, .accepted = false},
        {.name = "au 257 channels", .bytes = au(24, 1000, 3, 257), .format = &file_hint_au, .accepted = false},
        {.name = "ticket 64", .bytes = ticket(64), .format = &file_hint_bin, .accepted = false},
        {.name = "ticket 65", .bytes = ticket(65), .format = &file_hint_bin, .extension = "Ticket.bin", .size = 65},
        // The data offset counts as at least 64.
        {.name = "bmp offset 40 size 64", .bytes = bmp(64, 40), .format = &file_hint_bmp, .accepted = false},
        {.name = "bmp size 65", .bytes = bmp(65, 40), .format = &file_hint_bmp, .size = 65},
        {.name = "bmp offset past size", .bytes = bmp(3000, 3000), .format = &file_hint_bmp, .accepted = false},
        {.name = "bmp info size 124", .bytes = bmp(3000, 138, 124), .format = &file_hint_bmp, .size = 3000},
        {.name = "bmp info size 41", .bytes = bmp(3000, 54, 41), .format = &file_hint_bmp, .accepted = false},
        {.name = "bmp reserved", .bytes = bmp(3000, 54, 40, 1), .format = &file_hint_bmp, .accepted = false},
        {.name = "bpg width 0", .bytes = bpg({0x00, 0x30, 0x10}), .format = &file_hint_bpg, .accepted = false},
        {.name = "bpg height 0", .bytes = bpg({0x40, 0x80, 0x00, 0x10}), .format = &file_hint_bpg, .accepted = false},
        // Five-byte groups at most: the fifth byte ends the width whatever its top bit.
        {.name = "bpg long width", .bytes = bpg({0x81, 0x81, 0x81, 0x81, 0x81, 0x30, 0x20}), .format = &file_hint_bpg,
         .size = 45},
        {.name = "cab version 1.4", .bytes = cab(5000, 0x0104), .format = &file_hint_cab, .accepted = false},
        {.name = "cab size 35", .bytes = cab(35), .format = &file_hint_cab, .accepted = false},
        {.name = "cab size 36", .bytes = cab(36), .format = &file_hint_cab, .size = 36},
        {.name = "chm size 107", .bytes = chm(107), .format = &file_hint_chm, .accepted = false},
        {.name = "d2s size 19", .bytes = d2s(19), .format = &file_hint_d2s, .accepted = false},
        {.name = "dex version letters", .bytes = dex("03a", 3000, 112), .format = &file_hint_dex, .accepted = false},
        {.name = "dex header 39", .bytes = dex("035", 3000, 39), .format = &file_hint_dex, .accepted = false},
        {.name = "dex header past size", .bytes = dex("035", 112, 112), .format = &file_hint_dex, .accepted = false},
        {.name = "djv empty", .bytes = djv(0), .format = &file_hint_djv, .accepted = false},
        {.name = "djv past 200 MiB", .bytes = djv(209715189), .format = &file_hint_djv, .accepted = false},
        // Big-endian at 16 in both byte orders.
        {.name = "dpx little-endian size", .bytes = dpx("XPDS", 0x00080000), .format = &file_hint_dpx, .size = 0},
        {.name = "dpx version 2", .bytes = dpx("SDPX", 2048, "V2.0"), .format = &file_hint_dpx, .accepted = false},
        {.name = "dpx size 18", .bytes = dpx("SDPX", 18), .format = &file_hint_dpx, .accepted = false},
        {.name = "dst no number", .bytes = dst("   ab"), .format = &file_hint_dst, .size = 512},
        {.name = "dst text ends", .bytes = dst("  "), .format = &file_hint_dst, .accepted = false},
        {.name = "asf wma", .bytes = asf({{.guid = stream_properties_guid, .size = 90, .stream = audio_guid},
                                          {.guid = file_properties_guid, .size = 104, .file_size = 4000},
                                          {.guid = other_guid, .size = 46},
                                          {.guid = other_guid, .size = 46}}),
         .format = &file_hint_asf, .extension = "wma", .size = 4000},
        {.name = "asf file size 85",
         .bytes = asf({{.guid = file_properties_guid, .size = 104, .file_size = 85},
                       {.guid = other_guid, .size = 46}, {.guid = other_guid, .size = 46}, {.guid = other_guid, .size = 46}}),
         .format = &file_hint_asf, .accepted = false},
        {.name = "asf three objects", .bytes = asf({{.guid = file_properties_guid, .size = 104, .file_size = 4000}}, 3),
         .format = &file_hint_asf, .accepted = false},
    });
}

// Most of these carves are far shorter than announced, so the resulting size is 0 and tells
// nothing about the number read. calculated_file_size still holds the announced size and is
// checked instead.
TEST(HeaderSizedUnits, DatesAndAnnouncedSizes) {
    // The picture's creation text and the ASF creation date become the file's time.
    Result r = run_case({.name = "dpx", .bytes = dpx("XPDS", 2048), .format = &file_hint_dpx, .size = 2048});
    EXPECT_EQ(r.time, created_unix);
    r = run_case({.name = "asf", .bytes = wmv(5000), .format = &file_hint_asf, .extension = "wmv", .size = 5000});
    EXPECT_EQ(r.time, created_unix);
    // An XPDS header's size is read big-endian: 00 08 00 00 is 512 KiB.
    r = run_case({.name = "xpds", .bytes = dpx("XPDS", 0x00080000), .format = &file_hint_dpx, .size = 0});
    EXPECT_EQ(r.calculated_file_size, 0x80000u);
    // A data length of 0 means as large as the format may be.
    r = run_case({.name = "bpg", .bytes = bpg({0x40, 0x30, 0x00}), .format = &file_hint_bpg, .size = 0});
    EXPECT_EQ(r.calculated_file_size, 8388608u);
    r = run_case({.name = "djv", .bytes = djv(209715188), .format = &file_hint_djv, .size = 0});
    // 209715188 + 12 is exactly 200 MiB, the largest size taken; one byte more is refused in the
    // test above.
    EXPECT_EQ(r.calculated_file_size, 209715200u);
    r = run_case({.name = "1cd", .bytes = onecd(0xFFFFFFFF), .format = &file_hint_1cd, .size = 0});
    // The product needs 64 bits: in 32 bits it would wrap to 0xFFFFF000.
    EXPECT_EQ(r.calculated_file_size, 0xFFFFFFFFull * 4096);
    r = run_case({.name = "dst", .bytes = dst("-1"), .format = &file_hint_dst, .size = 0});
    // "-1" is expected to become the unsigned 32-bit value 4294967295, and the sum is then made in
    // 64 bits: 12884902397.
    EXPECT_EQ(r.calculated_file_size, 0xFFFFFFFFull * 3 + 512);
}

TEST(HeaderSizedUnits, AsfObjectsAreReadOnlyInsideTheirBuffer) {
    // Must exist before the first run_case, or the message checked below would not be captured.
    LogCapture log(LOG_LEVELS_DEFAULT);
    // An object below 24 bytes is refused with its size logged.
    run_case({.name = "object of 23 bytes",
              .bytes = asf({{.guid = other_guid, .size = 23}, {.guid = other_guid, .size = 46},
                            {.guid = other_guid, .size = 46}, {.guid = other_guid, .size = 46}}),
              .format = &file_hint_asf, .accepted = false});
    // The newline is part of the search, so that a longer number beginning with 23 does not match.
    EXPECT_NE(log.text().find("header_check_asf object_size too small 23\n"), std::string::npos);
    // A file properties object whose fields at 40 and 48 lie past the buffer ends the walk
    // (the first object reaches to 40 bytes before the end of the 65536 given): the header
    // is taken without a size.
    Writer far(65536);
    // Four objects are announced so that the count does not get the header refused, though only
    // two are laid out.
    far.raw(0, header_guid, 16).le32(24, 4);
    le64(far, 16, 0x200);
    far.raw(30, other_guid, 16);
    // The size is 65466, which puts the next object at 30 + 65466 = 65496. Its GUID and size field
    // still fit in the last 40 bytes, while its file size at 40 would start exactly at 65536, the
    // first byte outside.
    le64(far, 30 + 16, 65536 - 30 - 40);
    far.raw(65536 - 40, file_properties_guid, 16);
    le64(far, 65536 - 40 + 16, 104);
    // after = 0 matters here: nothing may follow the 65536 bytes, or the missing fields would have
    // data to be read from.
    run_case({.name = "file properties past the buffer", .bytes = far.b, .format = &file_hint_asf, .size = CARVED,
              .after = 0});
    // File properties too small to hold the size and the date.
    run_case({.name = "file properties of 48 bytes",
              .bytes = asf({{.guid = file_properties_guid, .size = 48}, {.guid = other_guid, .size = 46},
                            {.guid = other_guid, .size = 46}, {.guid = other_guid, .size = 46}}),
              .format = &file_hint_asf, .accepted = false});
    // Object sizes that wrap or run far past the buffer end the walk.
    run_case({.name = "object of 2^64-1 bytes",
              .bytes = asf({{.guid = other_guid, .size = 46}, {.guid = other_guid, .size = UINT64_MAX},
                            {.guid = file_properties_guid, .size = 104, .file_size = 4000},
                            {.guid = other_guid, .size = 46}}),
              .format = &file_hint_asf, .size = CARVED});
}

} // namespace
