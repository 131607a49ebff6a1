// Still images and camera raw files: one table of crafted headers for the sizes and
// rules of MRW, RAF, PCT, PCX, PSP, OCI, PSF, PNM, ND2 and the signature-only formats, and
// ImageMagick's PCX.
#include <gtest/gtest.h>

#include "carve_case.h"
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

using namespace carve_case;

namespace {

Result run(header_check_t check, const Bytes &b, const file_hint_t *hint, size_t after = 65536) {
    return carve(check, in_filler(b, after), 512, hint);
}

TEST(CameraRaw, SizesFromHeaders) {
    Writer mrw(40);
    mrw.bytes(0, {0, 'M', 'R', 'M'}).be32(4, 1000).bytes(8, {0, 'P', 'R', 'D'}).be16(24, 2000).be16(26, 3000).u8(32, 12);
    EXPECT_EQ(run(header_check_mrw, mrw.b, &file_hint_mrw).calculated_file_size, 1008u + 9000000);

    auto raf = [](uint32_t jpg_offset, const char *version) {
        Writer w(108);
        w.str(0, "FUJIFILMCCD-RAW ").str(60, version).be32(84, jpg_offset).be32(88, 2000);
        w.be32(92, 108).be32(96, 100).be32(100, 3000).be32(104, 2000);
        w.need(5000);
        return w.b;
    };
    EXPECT_FALSE(run(header_check_raf, raf(50, "0100"), &file_hint_raf).accepted);
    EXPECT_EQ(run(header_check_raf, raf(200, "0100"), &file_hint_raf).size, 5000u); // cut at the largest end
    const Result other = run(header_check_raf, raf(200, "0200"), &file_hint_raf, 4096);
    EXPECT_EQ(other.size, other.carved); // only a minimum: kept whole
    Bytes short_raf = raf(200, "0200");
    short_raf.resize(3500);
    EXPECT_EQ(carve(header_check_raf, short_raf, 0, &file_hint_raf).size, 0u); // shorter than announced

    Writer iirs(16);
    iirs.str(0, "IIRS").le32(4, 8);
    EXPECT_EQ(run(header_check_orf_IIRS, iirs.b, &file_hint_orf).extension, "orf");

    Writer nd2(64);
    nd2.str(16, "ND2 FILE SIGNATURE CHUNK NAME01!Ver3.0");
    EXPECT_TRUE(run(header_check_nd2, nd2.b, &file_hint_nd2).accepted);
    nd2.u8(51, 'x');
    EXPECT_FALSE(run(header_check_nd2, nd2.b, &file_hint_nd2).accepted);
    const std::pair<header_check_t, const file_hint_t *> plain[] = {
        {header_check_qkt, &file_hint_qkt}, {header_check_raw, &file_hint_raw}, {header_check_rdc, &file_hint_rdc}};
    for (const auto &[check, hint] : plain)
        EXPECT_EQ(run(check, Bytes(64, 0), hint).extension, hint->extension);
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
    EXPECT_EQ(carve(header_check_pct, pict(1000, 70536), 0, &file_hint_pct).size, 67048u);
    EXPECT_EQ(carve(header_check_pct, pict(1000, 2000), 0, &file_hint_pct).size, 1512u);
    EXPECT_EQ(carve(header_check_pct, pict(1000, 1000), 0, &file_hint_pct).size, 0u);
    Bytes bad = pict(1000, 2000);
    bad[515] = 1; // XMin not zero
    EXPECT_FALSE(carve(header_check_pct, bad, 0, &file_hint_pct).accepted);
}

TEST(StillImages, PcxAndPnmHeaders) {
    const Bytes magick = sample("picture.pcx");
    ASSERT_FALSE(magick.empty());
    EXPECT_EQ(run(header_check_pcx, magick, &file_hint_pcx).extension, "pcx");
    Bytes bad = magick;
    bad[64] = 31;
    bad[65] = 0; // BytesPerLine 31
    EXPECT_FALSE(run(header_check_pcx, bad, &file_hint_pcx).accepted);
    bad = magick;
    bad[1] = 1; // version 1
    EXPECT_FALSE(run(header_check_pcx, bad, &file_hint_pcx).accepted);

    Writer ppm(16);
    ppm.str(0, "P6\n# made by hand\n");
    EXPECT_EQ(run(header_check_ppm, ppm.b, &file_hint_pnm).extension, "ppm");
    EXPECT_EQ(run(header_check_pgm, ppm.b, &file_hint_pnm).extension, "pgm");
    EXPECT_EQ(run(header_check_pbm, ppm.b, &file_hint_pnm).extension, "pbm");
    ppm.u8(6, 0x01);
    EXPECT_FALSE(run(header_check_ppm, ppm.b, &file_hint_pnm).accepted);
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
    EXPECT_EQ(run(header_check_psp, v5, &file_hint_psp).size, v5.size());
    const Result v3 = run(header_check_psp, psp(3), &file_hint_psp);
    EXPECT_EQ(v3.size, v3.carved); // no chain: runs to the next header

    Writer oci;
    oci.str(0, "OPIM").le32(4, 48);
    oci.str(56, "OTHM").le32(60, 2000);
    oci.str(2064, "OEND").le32(2068, 0);
    EXPECT_EQ(run(header_check_oci, oci.b, &file_hint_oci).size, 2072u);
    oci.str(56, "Othm");
    EXPECT_FALSE(run(header_check_oci, oci.b, &file_hint_oci).accepted);

    Writer psf(300);
    psf.str(12, "PSD5RDOC").be32(28, 1000);
    psf.need(1272);
    EXPECT_EQ(run(header_check_psf, psf.b, &file_hint_psf).size, 1272u);
}

} // namespace
