// Every signature that a format unit registers, found through the signature index as the
// search finds it: a minimal header of each is taken by its format with the right
// extension, the same header with the first or the last byte of the signature changed is
// refused, and no registered signature lacks a header here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "formats/file_dir.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

namespace {

// Keeps zero bytes inside s. A caller whose header holds zeros must give std::string the length,
// as with the 8 bytes of "IIRS\x08\0\0\0"; a bare literal would end after the fifth.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes at(size_t offset, const std::string &s, size_t size = 64) {
    Writer w(size);
    w.raw(offset, s.data(), s.size());
    return w.b;
}

// Two 32-byte FAT entries with blank-padded 11-byte names, both marked as directories by the
// attribute 0x10. The date 0x21 at 24 is day 1 of month 1; zero would be no valid day. The zeros
// after the second entry end the list.
Bytes fat_directory() {
    Writer w(512);
    w.str(0, ".          ").u8(11, 0x10).str(32, "..         ").u8(43, 0x10).u8(22, 0x20).u8(24, 0x21);
    return w.b;
}

// The header gives its own length 108 at 4, and the record found there is the end record, type 14,
// 20 bytes long. The table expects 108 + 20 = 128, not the 1000 declared at 48, so the size has to
// come from walking the records.
Bytes emf() {
    Writer w(108);
    w.le32(0, 1).le32(4, 108).str(40, " EMF").le32(44, 0x10000).le32(48, 1000).le32(52, 3);
    w.le32(108, 14).le32(112, 20).need(128);
    return w.b;
}

Bytes gif(const char *version) {
    // No colour table, one image of one 15-byte sub-block, the trailer: 42 bytes.
    Writer w(42);
    w.str(0, version).le16(6, 10).le16(8, 10);
    // The image descriptor and the code size take bytes 13 to 23. The sub-block length 15 at 24
    // covers 25 to 39, which fixes the places of the terminator at 40 and the trailer at 41.
    w.bytes(13, {0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0x00, 0x02}).u8(24, 15).u8(40, 0x00).u8(41, 0x3B);
    return w.b;
}

// The count lies inside the 6-byte signature, so counts 1 to 9 are nine signatures with a row
// apiece. An image adds 116 bytes, 16 of directory entry and 100 of data: 6 + 116 = 122 for one, 6
// + 9 * 116 = 1050 for nine.
Bytes ico(unsigned int count) {
    Writer w;
    w.le16(0, 0).le16(2, 1).le16(4, static_cast<uint16_t>(count));
    const uint32_t first = 6 + 16 * count;
    for (unsigned int k = 0; k < count; k++) {
        const size_t e = 6 + 16 * k;
        w.u8(e, 16).u8(e + 1, 16).le16(e + 4, 1).le16(e + 6, 32).le32(e + 8, 100).le32(e + 12, first + 100 * k);
    }
    w.need(first + 100 * count);
    return w.b;
}

// The length 1000 at 4 counts from offset 8, which puts the raw data at 1008. Its 600 bytes are 20
// rows of 30 samples at 8 bits, so the expected size depends on all four fields.
Bytes mrw() {
    Writer w(40);
    w.bytes(0, {0, 'M', 'R', 'M'}).be32(4, 1000).bytes(8, {0, 'P', 'R', 'D'}).be16(24, 20).be16(26, 30).u8(32, 8);
    w.need(1008 + 600);
    return w.b;
}

// Chunks with an 8-byte head are chained by their lengths: the second starts at 8 + 48 = 56, the
// end chunk at 56 + 8 + 2000 = 2064, and its empty body closes the file at 2072.
Bytes oci() {
    Writer w;
    w.str(0, "OPIM").le32(4, 48).str(56, "OTHM").le32(60, 2000).str(2064, "OEND").le32(2068, 0);
    return w.b;
}

// Tag 273 puts the strip at 100 and tag 279 gives it 1900 bytes, hence the expected size 2000. The
// buffer is longer on purpose of that check: a size taken from its end, 3000, would fail.
Bytes iiro() {
    Writer w(3000);
    w.str(0, "IIRO").le32(4, 8);
    w.le16(8, 2).le16(10, 273).le16(12, 4).le32(14, 1).le32(18, 100);
    w.le16(22, 279).le16(24, 4).le32(26, 1).le32(30, 1900).le32(34, 0);
    return w.b;
}

// The picture starts after a 512-byte application header, and its length word 1000 gives the
// expected size 1512, short of the 2000 built. The frame's 70 and 46 are repeated at 544 and 546,
// so change both pairs together.
Bytes pct() {
    Writer w(2000);
    w.be16(512, 1000).be16(518, 70).be16(520, 46).bytes(522, {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00});
    w.be16(544, 70).be16(546, 46);
    return w.b;
}

// The 0 in the text is a placeholder that the u8 write replaces, so that write must come second.
// The 5-byte signature runs up to the blank after the #, which ties the comment line to its place.
Bytes pnm(char digit) {
    Writer w(16);
    w.str(0, "P0\n# made by hand\n").u8(1, static_cast<uint8_t>(digit));
    return w.b;
}

// The version word is part of the 6-byte signature and tells the two formats apart: 1 for psd, 2
// for psb. The bytes come to 338 for version 1 and 350 for version 2.
Bytes photoshop(int version) {
    Writer w(26);
    w.str(0, "8BPS").be16(4, static_cast<uint16_t>(version)).be16(12, 3).be32(14, 10).be32(18, 10);
    w.be16(22, 8).be16(24, 3);
    w.need(26 + 3 * (version == 1 ? 4 : 8) + 300);
    return w.b;
}

Bytes psf() {
    Writer w(300);
    w.str(12, "PSD5RDOC").be32(28, 1000).need(1272);
    return w.b;
}

Bytes psp() {
    Writer w;
    w.str(0, "Paint Shop Pro Image File\n\x1a").le16(32, 5);
    size_t p = 36;
    for (uint32_t size : {100u, 300u}) {
        // The stored length leaves out the 10-byte block head, so the step is 10 + size: from 36
        // to 146, then to 456, the size in the table. The need call stretches the buffer over a
        // body that nothing else writes.
        w.str(p, "~BK").u8(p + 3, 0).le16(p + 4, 1).le32(p + 6, size);
        p += 10 + size;
        w.need(p);
    }
    return w.b;
}

// The three offset and length pairs are not in file order: 200 + 2000, 108 + 92 and 3000 + 2000.
// The furthest end, 5000, is the expected size, whatever pair holds it.
Bytes raf() {
    Writer w(108);
    w.str(0, "FUJIFILMCCD-RAW ").str(60, "0100").be32(84, 200).be32(88, 2000);
    w.be32(92, 108).be32(96, 92).be32(100, 3000).be32(104, 2000);
    w.need(5000);
    return w.b;
}

Bytes rpm() {
    Writer w(96);
    w.bytes(0, {0xED, 0xAB, 0xEE, 0xDB, 0x03, 0x00}).be16(6, 0).str(10, "bash-5.2").be16(78, 5);
    w.need(2048);
    return w.b;
}

// A little-endian TIFF-like header with its own version word and one strip.
Bytes plain_tiff(uint16_t version) {
    // The version word completes the 4-byte signature, so one layout serves three formats: 42 for
    // tiff, 0x55 for rw2, 0x01BC for wdp. The strip at 100 with 900 bytes ends at 1000, the size
    // the wdp row expects.
    Writer w(3000);
    w.str(0, "II").le16(2, version).le32(4, 8);
    w.le16(8, 2).le16(10, 273).le16(12, 4).le32(14, 1).le32(18, 100);
    w.le16(22, 279).le16(24, 4).le32(26, 1).le32(30, 900).le32(34, 0);
    return w.b;
}

// The big-endian branch repeats the offsets and values of plain_tiff, so a change to one layout
// belongs in the other too.
Bytes tiff(bool be) {
    Writer w(3000);
    if (be) {
        w.str(0, "MM").be16(2, 42).be32(4, 8);
        w.be16(8, 2).be16(10, 273).be16(12, 4).be32(14, 1).be32(18, 100);
        w.be16(22, 279).be16(24, 4).be32(26, 1).be32(30, 900).be32(34, 0);
        return w.b;
    }
    return plain_tiff(42);
}

// The ones at 42, 656 and 1446 are width, height and frame count, and 3 at 108 means 16-bit
// samples. One sample makes the expected size 4100 + 2 = 4102, so the sample itself lies past the
// end of these bytes.
Bytes spe() {
    Writer w(4100);
    w.le16(42, 1).le16(108, 3).le16(656, 1).le32(1446, 1).le32(2996, 0x01234567).le16(4098, 0x5555);
    return w.b;
}

// The GNU magic is ustar, two blanks and a zero, 8 bytes up to 264. The POSIX one is ustar and a
// zero, 6 bytes up to 262, with the version 00 behind it at 263, a place that the GNU form fills
// with its second blank.
Bytes tar(bool gnu) {
    Writer w(512);
    w.str(0, "a.bin").str(100, "0000644").str(148, "0000000").u8(156, '0');
    w.str(257, gnu ? "ustar  " : "ustar").u8(gnu ? 264 : 262, 0);
    if (!gnu)
        w.str(263, "00");
    w.need(2048);
    return w.b;
}

// A font of three tables, tag its first four bytes (0x00010000, "OTTO", "true", "typ1").
Bytes ttf(const char *tag = nullptr) {
    Writer w(12 + 16 * 3);
    w.be32(0, 0x00010000).be16(4, 3).be16(6, 32).be16(8, 1).be16(10, 16);
    // The tables of 90 bytes start at 60, 160 and 260. The last ends at 350, which rounded up to a
    // multiple of four gives the expected 352.
    for (uint16_t k = 0; k < 3; k++)
        w.str(12 + 16 * k, "tabl").be32(12 + 16 * k + 8, 60 + 100 * k).be32(12 + 16 * k + 12, 90);
    // Must follow the be32 write at 0, which it replaces. The 5-byte signature also takes in the
    // high byte of the table count, zero for three tables.
    if (tag != nullptr)
        w.str(0, tag);
    w.need(1000);
    return w.b;
}

// A collection of two fonts.
Bytes ttc() {
    Writer w(20);
    w.str(0, "ttcf").be16(4, 1).be16(6, 0).be32(8, 2).be32(12, 20).be32(16, 400);
    w.need(1000);
    return w.b;
}

Bytes vfb() {
    Writer w(3000);
    // The nine bytes at 2000 close the file, so the expected size is 2009 and the zeros behind
    // them don't count.
    w.bytes(0, {0x1A, 'W', 'L', 'F', '1', '0', 0x03, 0x00}).bytes(2000, {0, 5, 0, 0, 0, 2, 0, 0, 0});
    return w.b;
}

Bytes wmf() {
    Writer w(18);
    // Lengths here are in 16-bit words: the header's 9 is 18 bytes, and the 1000 at 6 is the
    // expected size of 2000 bytes.
    w.bytes(0, {0x01, 0x00, 0x09, 0x00, 0x00, 0x03}).le32(6, 1000).le16(10, 2).le32(12, 100);
    w.need(2000);
    return w.b;
}

Bytes woff() {
    Writer w(44);
    w.str(0, "wOFF").be32(8, 3000).be32(24, 100).be32(28, 200).be32(36, 0).be32(40, 0);
    w.need(3000);
    return w.b;
}

Bytes woff2() {
    Writer w(48);
    w.str(0, "wOF2").be32(4, 0x00010000).be32(8, 3000).be16(12, 10).be32(16, 6000).be32(20, 2800);
    w.need(3000);
    return w.b;
}

Bytes x3f() {
    Writer w(40);
    w.str(0, "FOVb").le32(28, 3000).le32(32, 2000).le32(36, 90);
    return w.b;
}

// The min_filesize 1028 in the table is the header length 28 plus the 1000 bytes of the compressed
// table of contents; the uncompressed length 4096 doesn't enter it.
Bytes xar() {
    Writer w(64);
    w.str(0, "xar!").be16(4, 28).be16(6, 1).be64(8, 1000).be64(16, 4096).be32(24, 1);
    return w.b;
}

Bytes xcf(const char *version) {
    Writer w(26);
    w.str(0, version).be32(14, 10).be32(18, 10).be32(22, 2);
    return w.b;
}

Bytes xz() {
    Writer w(12);
    w.bytes(0, {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x04});
    w.need(700);
    // The footer magic takes the last two bytes, so the end found from it is 700, the expected
    // size.
    w.str(698, "YZ");
    return w.b;
}

} // namespace

// One header per signature of the picture, icon, font and archive units built so far; the
// other units' test files add their own tables.
RECOGNIZER_SIGNATURES(picture_signatures) {
    // The signature pair is an offset and a length: {522, 6} means bytes 522 to 527. Sizes are
    // worked out by hand from the builders above, so a changed length field needs a new number
    // here; the sample files supply their own.
    return {
        {.name = "fat directory", .bytes = fat_directory(), .format = &file_hint_dir, .size = 512, .signature = {0, 11}},
        {.name = "emf", .bytes = emf(), .format = &file_hint_emf, .size = 128, .signature = {40, 4}},
        {.name = "gif87a", .bytes = gif("GIF87a"), .format = &file_hint_gif, .size = 42, .signature = {0, 6}},
        {.name = "gif89a", .bytes = gif("GIF89a"), .format = &file_hint_gif, .size = 42, .signature = {0, 6}},
        {.name = "icc", .bytes = Writer(3000).be32(0, 3000).str(36, "acsp").b, .format = &file_hint_icc, .size = 3000, .signature = {36, 4}},
        {.name = "icns", .bytes = Writer(2000).str(0, "icns").be32(4, 2000).str(8, "ic07").be32(12, 1992).b,
         .format = &file_hint_icns, .size = 2000, .signature = {0, 4}},
        {.name = "ico 1", .bytes = ico(1), .format = &file_hint_ico, .size = 122, .signature = {0, 6}},
        {.name = "ico 2", .bytes = ico(2), .format = &file_hint_ico, .size = 238, .signature = {0, 6}},
        {.name = "ico 3", .bytes = ico(3), .format = &file_hint_ico, .size = 354, .signature = {0, 6}},
        {.name = "ico 4", .bytes = ico(4), .format = &file_hint_ico, .size = 470, .signature = {0, 6}},
        {.name = "ico 5", .bytes = ico(5), .format = &file_hint_ico, .size = 586, .signature = {0, 6}},
        {.name = "ico 6", .bytes = ico(6), .format = &file_hint_ico, .size = 702, .signature = {0, 6}},
        {.name = "ico 7", .bytes = ico(7), .format = &file_hint_ico, .size = 818, .signature = {0, 6}},
        {.name = "ico 8", .bytes = ico(8), .format = &file_hint_ico, .size = 934, .signature = {0, 6}},
        {.name = "ico 9", .bytes = ico(9), .format = &file_hint_ico, .size = 1050, .signature = {0, 6}},
        {.name = "info", .bytes = Writer(100).str(0, "zbex").bytes(4, {4, 0, 0, 0x4C, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4}).b,
         .format = &file_hint_info, .signature = {0, 20}},
        {.name = "jpg", .bytes = sample("photo-baseline.jpg"), .format = &file_hint_jpg,
         .size = static_cast<int64_t>(sample("photo-baseline.jpg").size()), .signature = {0, 3}},
        {.name = "mrw", .bytes = mrw(), .format = &file_hint_mrw, .size = 1008 + 600, .signature = {0, 4}},
        {.name = "nd2", .bytes = at(16, "ND2 FILE SIGNATURE CHUNK NAME01!Ver3.0"), .format = &file_hint_nd2, .signature = {16, 35}},
        {.name = "oci", .bytes = oci(), .format = &file_hint_oci, .size = 2072, .signature = {0, 8}},
        {.name = "orf IIRS", .bytes = text(std::string("IIRS\x08\0\0\0", 8)), .format = &file_hint_orf, .signature = {0, 8}},
        {.name = "orf IIRO", .bytes = iiro(), .format = &file_hint_orf, .size = 2000, .signature = {0, 8}},
        {.name = "pct", .bytes = pct(), .format = &file_hint_pct, .size = 1512, .signature = {522, 6}, .after = 0},
        {.name = "pcx", .bytes = sample("picture.pcx"), .format = &file_hint_pcx, .signature = {0, 1}},
        {.name = "png", .bytes = sample("picture.png"), .format = &file_hint_png,
         .size = static_cast<int64_t>(sample("picture.png").size()), .signature = {0, 8}},
        {.name = "mng", .bytes = sample("picture.mng"), .format = &file_hint_png, .extension = "mng",
         .size = static_cast<int64_t>(sample("picture.mng").size()), .signature = {0, 8}},
        {.name = "jng", .bytes = sample("picture.jng"), .format = &file_hint_png, .extension = "jng",
         .size = static_cast<int64_t>(sample("picture.jng").size()), .signature = {0, 8}},
        {.name = "pbm plain", .bytes = pnm('1'), .format = &file_hint_pnm, .extension = "pbm", .signature = {0, 5}},
        {.name = "pbm raw", .bytes = pnm('4'), .format = &file_hint_pnm, .extension = "pbm", .signature = {0, 5}},
        {.name = "pgm plain", .bytes = pnm('2'), .format = &file_hint_pnm, .extension = "pgm", .signature = {0, 5}},
        {.name = "pgm raw", .bytes = pnm('5'), .format = &file_hint_pnm, .extension = "pgm", .signature = {0, 5}},
        {.name = "ppm plain", .bytes = pnm('3'), .format = &file_hint_pnm, .extension = "ppm", .signature = {0, 5}},
        {.name = "ppm raw", .bytes = pnm('6'), .format = &file_hint_pnm, .extension = "ppm", .signature = {0, 5}},
        {.name = "psb", .bytes = photoshop(2), .format = &file_hint_psb, .signature = {0, 6}},
        {.name = "psd", .bytes = photoshop(1), .format = &file_hint_psd, .signature = {0, 6}},
        {.name = "psf", .bytes = psf(), .format = &file_hint_psf, .size = 1272, .signature = {12, 8}},
        {.name = "psp", .bytes = psp(), .format = &file_hint_psp, .size = 456, .signature = {0, 32}},
        {.name = "qkt", .bytes = text(std::string("qktk\0\0\0\x08", 8)), .format = &file_hint_qkt, .signature = {0, 8}},
        {.name = "raf", .bytes = raf(), .format = &file_hint_raf, .size = 5000, .signature = {0, 16}},
        {.name = "raw", .bytes = at(25, "ARECOYK"), .format = &file_hint_raw, .signature = {25, 7}},
        {.name = "rdc", .bytes = text("DSC-Image"), .format = &file_hint_rdc, .signature = {0, 9}},
        {.name = "rpm", .bytes = rpm(), .format = &file_hint_rpm, .min_filesize = 128, .signature = {0, 5}},
        {.name = "rw2", .bytes = plain_tiff(0x55), .format = &file_hint_rw2, .size = CARVED, .signature = {0, 4}},
        {.name = "sit", .bytes = text("7100 3.3D 7100"), .format = &file_hint_sit, .signature = {0, 14}},
        {.name = "spe", .bytes = spe(), .format = &file_hint_spe, .size = 4102, .signature = {2996, 4}},
        {.name = "stuffit", .bytes = text("StuffIt (c)1997"), .format = &file_hint_stuffit, .signature = {0, 7}},
        {.name = "tar posix", .bytes = tar(false), .format = &file_hint_tar, .min_filesize = 512, .signature = {257, 6}},
        {.name = "tar gnu", .bytes = tar(true), .format = &file_hint_tar, .min_filesize = 512, .signature = {257, 8}},
        {.name = "tiff be", .bytes = tiff(true), .format = &file_hint_tiff, .size = CARVED, .signature = {0, 4}},
        {.name = "tiff le", .bytes = tiff(false), .format = &file_hint_tiff, .size = CARVED, .signature = {0, 4}},
        {.name = "tpl", .bytes = text(std::string("8BTP\0\0\0", 7)), .format = &file_hint_tpl, .signature = {0, 7}},
        {.name = "ttf", .bytes = ttf(), .format = &file_hint_ttf, .size = 352, .signature = {0, 5}},
        {.name = "otf", .bytes = ttf("OTTO"), .format = &file_hint_ttf, .extension = "otf", .size = 352, .signature = {0, 5}},
        {.name = "ttf true", .bytes = ttf("true"), .format = &file_hint_ttf, .size = 352, .signature = {0, 5}},
        {.name = "ttf typ1", .bytes = ttf("typ1"), .format = &file_hint_ttf, .size = 352, .signature = {0, 5}},
        {.name = "ttc", .bytes = ttc(), .format = &file_hint_ttf, .extension = "ttc", .signature = {0, 4}},
        {.name = "vfb", .bytes = vfb(), .format = &file_hint_vfb, .size = 2009, .signature = {0, 8}},
        {.name = "wdp", .bytes = plain_tiff(0x01BC), .format = &file_hint_wdp, .size = 1000, .signature = {0, 4}},
        {.name = "wmf", .bytes = wmf(), .format = &file_hint_wmf, .size = 2000, .signature = {0, 6}},
        {.name = "wmf placeable", .bytes = Writer(22).bytes(0, {0xD7, 0xCD, 0xC6, 0x9A, 0, 0}).b, .format = &file_hint_wmf, .signature = {0, 6}},
        {.name = "wmf emf-like", .bytes = Writer(22).bytes(0, {0x20, 'E', 'M', 'F', 0, 0}).b, .format = &file_hint_wmf, .signature = {0, 6}},
        {.name = "woff", .bytes = woff(), .format = &file_hint_woff, .size = 3000, .signature = {0, 4}},
        {.name = "woff2", .bytes = woff2(), .format = &file_hint_woff, .extension = "woff2", .size = 3000, .signature = {0, 4}},
        {.name = "wpb", .bytes = text(std::string("WPB2\0\0\0\0", 8)), .format = &file_hint_wpb, .signature = {0, 8}},
        {.name = "x3f", .bytes = x3f(), .format = &file_hint_x3f, .signature = {0, 4}},
        {.name = "xar", .bytes = xar(), .format = &file_hint_xar, .min_filesize = 1028, .signature = {0, 4}},
        {.name = "xcf file", .bytes = xcf("gimp xcf file"), .format = &file_hint_xcf, .signature = {0, 13}},
        {.name = "xcf v001", .bytes = xcf("gimp xcf v001"), .format = &file_hint_xcf, .signature = {0, 13}},
        {.name = "xcf v002", .bytes = xcf("gimp xcf v002"), .format = &file_hint_xcf, .signature = {0, 13}},
        {.name = "xv", .bytes = text("P7 332\n#XV"), .format = &file_hint_xv, .signature = {0, 7}},
        {.name = "xz", .bytes = xz(), .format = &file_hint_xz, .size = 700, .signature = {0, 7}, .after = 0},
    };
}

namespace {

std::vector<Case> registered() { return all_signature_cases(); }

TEST(RegisteredSignatures, EachHeaderIsTakenThroughTheIndexAndANearMissIsNot) { run_cases(registered()); }

// Compares two sets: the signatures that actually led to an accepted header, kept as format,
// offset and bytes, and those in an index of the units. A signature added to a unit fails here
// until some table has a row that reaches it.
TEST(RegisteredSignatures, EveryRegisteredSignatureHasAHeaderHere) {
    // The signatures that the table's headers matched...
    std::set<std::tuple<const file_hint_t *, uint32_t, std::string>> matched;
    for (const Case &c : registered()) {
        const Result r = carve(c.format, in_filler(c.bytes, c.after), 512);
        // A refused header leaves no entry, so its signature is reported below as missing unless
        // another row reaches it. The format stored is the one that took the header.
        if (r.accepted)
            matched.insert({r.by, r.signature_offset, r.signature});
    }
    // ...against everything the built units register (the custom signatures come from the
    // user's file, not from a unit).
    std::vector<const file_hint_t *> units;
    // The list ends at a null file_hint, which has to be tested before the row is used.
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        if (row->file_hint->register_header_check != nullptr && row->file_hint != &file_hint_sig)
            units.push_back(row->file_hint);
    // With an empty or badly shortened list the loop below would have little to check and could
    // pass for that reason.
    EXPECT_GE(units.size(), 43u);
    const RecognizerIndex index(units);
    for (const file_check_t *fc : index.signatures()) {
        // Built with its length, since signatures such as those of ico hold zero bytes and a plain
        // C string would be cut there. The key must have the same three parts as the entries in
        // matched.
        const std::string value(reinterpret_cast<const char *>(fc->value), fc->length);
        EXPECT_TRUE(matched.count({fc->file_stat->file_hint, fc->offset, value}))
            << fc->file_stat->file_hint->description << ": no header for the signature at " << fc->offset
            << " of " << fc->length << " bytes";
    }
}

TEST(RegisteredSignatures, FormatsTellTheirHeadersApart) {
    // With every built unit of the default choice enabled, each header of those formats is
    // still taken by its own format.  A format the user must choose may share signatures with
    // one of them on purpose ("mov/mdat" finds the movies' "mdat" atoms on their own).
    std::vector<const file_hint_t *> units;
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        if (row->file_hint->register_header_check != nullptr && row->file_hint != &file_hint_sig &&
            row->file_hint->enable_by_default != 0)
            units.push_back(row->file_hint);
    // Copied, because the row is changed before it is run. Rows of a format outside units are
    // skipped, as that format could not take its own header.
    for (Case c : registered()) {
        if (std::find(units.begin(), units.end(), c.format) == units.end())
            continue;
        // With the whole list enabled the formats compete for the header, so a check that is too
        // loose in one unit shows up as the wrong format taking another's file. The size is set
        // aside for this run.
        c.enabled = units;
        c.size = UNCHECKED;
        run_case(c);
    }
}

} // namespace
