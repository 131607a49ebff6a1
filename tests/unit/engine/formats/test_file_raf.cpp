// Still images and camera raw files: one table of crafted headers for the sizes and
// rules of MRW, RAF, PCT, PCX, PSP, OCI, PSF, PNM, ND2 and the signature-only formats, and
// ImageMagick's PCX.
#include <gtest/gtest.h>

#include "recognizer_kit.h"
#include "formats/file_mrw.h"
#include "formats/file_nd2.h"
#include "formats/file_oci.h"
#include "formats/file_orf.h"
#include "formats/file_pct.h"
#include "formats/file_pcx.h"
#include "formats/file_pnm.h"
#include "formats/file_psf.h"
#include "formats/file_psp.h"
#include "formats/file_qkt.h"
#include "formats/file_raf.h"
#include "formats/file_raw.h"
#include "formats/file_rdc.h"

using namespace recognizer_kit;

namespace {

Result run(const file_hint_t *hint, const Bytes &b, size_t after = 65536) {
    return carve(hint, in_filler(b, after), 512);
}

TEST(CameraRaw, SizesFromHeaders) {
    Writer mrw(40);
    mrw.bytes(0, {0, 'M', 'R', 'M'}).be32(4, 1000).bytes(8, {0, 'P', 'R', 'D'}).be16(24, 2000).be16(26, 3000).u8(32, 12);
    EXPECT_EQ(run(&file_hint_mrw, mrw.b).calculated_file_size, 1008u + 9000000);

    auto raf = [](uint32_t jpg_offset, const char *version) {
        Writer w(108);
        w.str(0, "FUJIFILMCCD-RAW ").str(60, version).be32(84, jpg_offset).be32(88, 2000);
        w.be32(92, 108).be32(96, 100).be32(100, 3000).be32(104, 2000);
        w.need(5000);
        return w.b;
    };
    EXPECT_FALSE(run(&file_hint_raf, raf(50, "0100")).accepted);
    EXPECT_EQ(run(&file_hint_raf, raf(200, "0100")).size, 5000u); // cut at the largest end
    const Result other = run(&file_hint_raf, raf(200, "0200"), 4096);
    EXPECT_EQ(other.size, other.carved); // only a minimum: kept whole
    Bytes short_raf = raf(200, "0200");
    short_raf.resize(3500);
    EXPECT_EQ(carve(&file_hint_raf, short_raf, 0).size, 0u); // shorter than announced

    Writer iirs(16);
    iirs.str(0, "IIRS").le32(4, 8);
    EXPECT_EQ(run(&file_hint_orf, iirs.b).extension, "orf");

    Writer nd2(64);
    nd2.str(16, "ND2 FILE SIGNATURE CHUNK NAME01!Ver3.0");
    EXPECT_TRUE(run(&file_hint_nd2, nd2.b).accepted);
    nd2.u8(51, 'x');
    EXPECT_FALSE(run(&file_hint_nd2, nd2.b).accepted);
    // Told by their signature alone: taken whole, refused with one byte of it changed.
    const struct {
        const file_hint_t *hint;
        size_t at;
        std::string signature;
    } plain[] = {{&file_hint_qkt, 0, std::string("qktk\0\0\0\x08", 8)}, {&file_hint_raw, 25, "ARECOYK"},
                 {&file_hint_rdc, 0, "DSC-Image"}};
    for (const auto &p : plain) {
        Writer w(64);
        w.raw(p.at, p.signature.data(), p.signature.size());
        EXPECT_EQ(run(p.hint, w.b).extension, p.hint->extension);
        w.b[p.at + p.signature.size() - 1] ^= 0x20;
        EXPECT_FALSE(run(p.hint, w.b).accepted) << p.hint->extension;
    }
}

// A Macintosh picture with the given size field, rectangle and carved length.
Bytes pict(uint16_t size_field, size_t length) {
    Writer w(length);
    w.be16(512, size_field).be16(518, 70).be16(520, 46).bytes(522, {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00});
    w.be16(544, 70).be16(546, 46);
    return w.b;
}

TEST(StillImages, PctCutToItsSizeField) {
    // The size field counts the picture after the 512-byte header: a file of 1512 + k x 65536.
    EXPECT_EQ(carve(&file_hint_pct, pict(1000, 70536), 0).size, 67048u);
    EXPECT_EQ(carve(&file_hint_pct, pict(1000, 2000), 0).size, 1512u);
    EXPECT_EQ(carve(&file_hint_pct, pict(1000, 1000), 0).size, 0u);
    Bytes bad = pict(1000, 2000);
    bad[515] = 1; // XMin not zero
    EXPECT_FALSE(carve(&file_hint_pct, bad, 0).accepted);
}

TEST(StillImages, PcxAndPnmHeaders) {
    const Bytes magick = sample("picture.pcx");
    ASSERT_FALSE(magick.empty());
    EXPECT_EQ(run(&file_hint_pcx, magick).extension, "pcx");
    Bytes bad = magick;
    bad[64] = 31;
    bad[65] = 0; // BytesPerLine 31
    EXPECT_FALSE(run(&file_hint_pcx, bad).accepted);
    bad = magick;
    bad[1] = 1; // version 1
    EXPECT_FALSE(run(&file_hint_pcx, bad).accepted);

    // Each magic, plain and raw, names its own extension.
    const std::pair<char, const char *> forms[] = {{'1', "pbm"}, {'4', "pbm"}, {'2', "pgm"},
                                                   {'5', "pgm"}, {'3', "ppm"}, {'6', "ppm"}};
    for (const auto &[digit, extension] : forms) {
        Writer pnm(16);
        pnm.str(0, "P0\n# made by hand\n").u8(1, static_cast<uint8_t>(digit));
        EXPECT_EQ(run(&file_hint_pnm, pnm.b).extension, extension) << digit;
        pnm.u8(6, 0x01); // the comment must be text
        EXPECT_FALSE(run(&file_hint_pnm, pnm.b).accepted) << digit;
    }
    Writer p7(16);
    p7.str(0, "P7\n# made by hand\n");
    EXPECT_FALSE(run(&file_hint_pnm, p7.b).accepted);
}

TEST(StillImages, BlockChains) {
    auto psp = [](uint16_t major) {
        Writer w;
        w.str(0, "Paint Shop Pro Image File\n\x1a").le16(32, major).str(36, "~BK").u8(39, 0);
        size_t p = 36;
        for (uint32_t size : {100u, 3000u, 20u}) {
            w.str(p, "~BK").u8(p + 3, 0).le16(p + 4, 1).le32(p + 6, size);
            p += 10 + size;
            w.need(p);
        }
        return w.b;
    };
    const Bytes v5 = psp(5);
    EXPECT_EQ(run(&file_hint_psp, v5).size, v5.size());
    const Result v3 = run(&file_hint_psp, psp(3));
    EXPECT_EQ(v3.size, v3.carved); // no chain: runs to the next header

    Writer oci;
    oci.str(0, "OPIM").le32(4, 48);
    oci.str(56, "OTHM").le32(60, 2000);
    oci.str(2064, "OEND").le32(2068, 0);
    EXPECT_EQ(run(&file_hint_oci, oci.b).size, 2072u);
    oci.str(56, "Othm");
    EXPECT_FALSE(run(&file_hint_oci, oci.b).accepted);

    Writer psf(300);
    psf.str(12, "PSD5RDOC").be32(28, 1000);
    psf.need(1272);
    EXPECT_EQ(run(&file_hint_psf, psf.b).size, 1272u);
}

} // namespace
