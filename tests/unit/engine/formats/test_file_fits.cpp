// FITS and FCS: sizes from crafted header cards and fixed headers, the chain of FITS
// extension units (headers over several blocks, PCOUNT and GCOUNT among them), cards or
// keywords cut by the end of the data, and FITS files written by astropy in a real search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "recognizer_kit.h"
#include "sample_search.h"
#include "formats/file_fcs.h"
#include "formats/file_fits.h"

using namespace recognizer_kit;

namespace {

std::string card(const std::string &text) {
    std::string c = text;
    c.resize(80, ' ');
    return c;
}

// A header of the given cards, END in card number `cards` (1-based), padded to 2880 bytes.
Bytes fits_header(const std::vector<std::string> &keys, size_t cards) {
    std::string h;
    for (const std::string &k : keys)
        h += card(k);
    while (h.size() / 80 + 1 < cards)
        h += card("COMMENT");
    h += card("END");
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    return Bytes(h.begin(), h.end());
}

Bytes fits_unit(const std::vector<std::string> &keys, size_t cards, size_t data) {
    Bytes u = fits_header(keys, cards);
    u.resize(u.size() + (data + 2879) / 2880 * 2880, 0x11);
    return u;
}

Bytes cat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const std::vector<std::string> image16 = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                          "NAXIS   =                    2", "NAXIS1  =                  100",
                                          "NAXIS2  =                  100"};

RECOGNIZER_SIGNATURES(fits_fcs_signatures) {
    const Bytes fits = fits_unit(image16, 36, 20000);
    std::string fcs = "FCS3.0          58    1000       0       0       0       0";
    fcs += "/$BEGINDATA/1001/$ENDDATA/5000/";
    fcs.resize(1001, ' ');
    return {
        {.name = "fits", .bytes = fits, .format = &file_hint_fits, .size = 23040, .min_filesize = 2880,
         .signature = {0, 9}},
        {.name = "fcs", .bytes = Bytes(fcs.begin(), fcs.end()), .format = &file_hint_fcs, .size = 5009,
         .min_filesize = 58, .signature = {0, 6}},
    };
}

TEST(Fits, SizesFromTheHeader) {
    const std::vector<std::string> float32 = {"SIMPLE  =                    T", "BITPIX  =                  -32",
                                              "NAXIS   =                    2", "NAXIS1  =                   10",
                                              "NAXIS2  =                   10"};
    const std::vector<std::string> no_axes = {"SIMPLE  =                    T", "BITPIX  =                    8",
                                              "NAXIS   =                    0"};
    const std::vector<std::string> extension = {"XTENSION= 'IMAGE   '", "BITPIX  =                    8",
                                                "NAXIS   =                    1", "NAXIS1  =                  100"};
    const std::vector<std::string> line8 = {"SIMPLE  =                    T", "BITPIX  =                    8",
                                            "NAXIS   =                    1", "NAXIS1  =                  100"};
    const Bytes two_units = cat(fits_unit(line8, 36, 100), fits_unit(extension, 36, 100));
    // A card cut by the end of the data is not read, and a primary header cut there (zeros
    // after it) leaves no whole unit.
    Bytes cut = fits_header(image16, 36);
    cut.resize(120);
    run_cases({
        {.name = "37 cards", .bytes = fits_unit(image16, 37, 20000), .format = &file_hint_fits,
         .size = 5760 + 20160},
        {.name = "float32", .bytes = fits_unit(float32, 36, 400), .format = &file_hint_fits, .size = 5760},
        {.name = "no axes", .bytes = fits_unit(no_axes, 36, 0), .format = &file_hint_fits, .size = CARVED},
        {.name = "one extension", .bytes = two_units, .format = &file_hint_fits, .size = 5760 + 5760},
        {.name = "cut card", .bytes = cut, .format = &file_hint_fits, .accepted = false, .after = 0},
    });
}

TEST(Fits, ExtensionRightAfterAWindowIsFollowed) {
    // The primary unit ends on a block boundary: the extension begins in the block after.
    const std::vector<std::string> extension = {"XTENSION= 'TABLE   '", "BITPIX  =                    8",
                                                "NAXIS   =                    2", "NAXIS1  =                   10",
                                                "NAXIS2  =                   10"};
    const Bytes primary = fits_unit(image16, 36, 20000);
    ASSERT_EQ(primary.size() % 512, 0u);
    run_cases({{.name = "extension at a block start", .bytes = cat(primary, fits_unit(extension, 36, 100)),
                .format = &file_hint_fits, .size = 23040 + 5760}});
}

TEST(Fits, ExtensionHeaderOverSeveralBlocks) {
    // The axes stand after 30 comment cards, in windows after the one the header starts in,
    // and END in card 45, in the header's second block.
    std::vector<std::string> keys = {"XTENSION= 'BINTABLE'", "BITPIX  =                    8",
                                     "NAXIS   =                    2"};
    keys.insert(keys.end(), 30, "COMMENT   a long header");
    keys.push_back("NAXIS1  =                 1000");
    keys.push_back("NAXIS2  =                    3");
    const std::vector<std::string> line8 = {"SIMPLE  =                    T", "BITPIX  =                    8",
                                            "NAXIS   =                    1", "NAXIS1  =                  100"};
    const Bytes primary = fits_unit(line8, 36, 100);
    const Bytes whole = cat(primary, fits_unit(keys, 45, 3000));
    ASSERT_EQ(whole.size(), 5760u + 5760 + 5760);
    // The same cut in the extension's header, by the end of what was read or by other data:
    // the file ends with the primary unit, and binary data is not read on in search of an
    // END card.
    const Bytes at_block(whole.begin(), whole.begin() + 13 * 512);
    const Bytes binary = cat(Bytes(whole.begin(), whole.begin() + 5760 + 1024), filler(4096, 99));
    run_cases({
        {.name = "header over two blocks", .bytes = whole, .format = &file_hint_fits, .size = 17280},
        {.name = "header cut by the end of the data", .bytes = at_block, .format = &file_hint_fits, .size = 5760,
         .after = 0},
    });
    const Result r =
        run_case({.name = "header cut by binary data", .bytes = binary, .format = &file_hint_fits, .size = 5760});
    EXPECT_EQ(r.last, DC_STOP);
    EXPECT_LT(r.carved, 5760u + 4096);
}

TEST(Fits, AHeaderByteThatIsNoTextEndsTheFileAtItsLastWholeUnit) {
    const std::vector<std::string> line8 = {"SIMPLE  =                    T", "BITPIX  =                    8",
                                            "NAXIS   =                    1", "NAXIS1  =                  100"};
    const std::vector<std::string> extension = {"XTENSION= 'IMAGE   '", "BITPIX  =                    8",
                                                "NAXIS   =                    1", "NAXIS1  =                  100"};
    const Bytes three = cat(cat(fits_unit(line8, 36, 100), fits_unit(extension, 36, 100)),
                            fits_unit(extension, 36, 100));
    ASSERT_EQ(three.size(), 6u * 2880);
    // One byte of the third unit's header (in a COMMENT card, 400 bytes in) or of the
    // primary header.
    auto with = [](Bytes b, size_t at, uint8_t value) {
        b[at] = value;
        return b;
    };
    const size_t third = 4 * 2880 + 400, second = 2 * 2880 + 400;
    run_cases({
        {.name = "whole", .bytes = three, .format = &file_hint_fits, .size = 6 * 2880},
        {.name = "7F in the third header", .bytes = with(three, third, 0x7F), .format = &file_hint_fits,
         .size = 4 * 2880},
        {.name = "C3 in the third header", .bytes = with(three, third, 0xC3), .format = &file_hint_fits,
         .size = 4 * 2880},
        {.name = "FF in the third header", .bytes = with(three, third, 0xFF), .format = &file_hint_fits,
         .size = 4 * 2880},
        {.name = "1F in the third header", .bytes = with(three, third, 0x1F), .format = &file_hint_fits,
         .size = 4 * 2880},
        {.name = "7E and 20 are text", .bytes = with(with(three, third, 0x7E), third + 1, 0x20), .format = &file_hint_fits,
         .size = 6 * 2880},
        {.name = "FF in the second header", .bytes = with(three, second, 0xFF), .format = &file_hint_fits,
         .size = 2 * 2880},
        // The primary unit is cut: nothing whole is left.
        {.name = "FF in the primary header", .bytes = with(three, 400, 0xFF), .format = &file_hint_fits,
         .accepted = false},
        // The third unit's data cut short by the end of the disk.
        {.name = "third unit's data cut", .bytes = Bytes(three.begin(), three.begin() + 5 * 2880 + 512),
         .format = &file_hint_fits, .size = 4 * 2880, .after = 0},
    });
}

// A file of three units written by astropy whose third header is overwritten from one card
// on by random bytes, or by erased flash (0xFF), comes back as its first two units.
TEST(Fits, AnAstropyFileWhoseLastHeaderIsCutComesBackAsItsWholeUnits) {
    const Bytes file = sample("three-units.fits", "science");
    ASSERT_EQ(file.size() % 2880, 0u);
    std::vector<size_t> units;
    for (size_t at = 0; at + 8 <= file.size(); at += 2880)
        if (memcmp(file.data() + at, "SIMPLE  ", 8) == 0 || memcmp(file.data() + at, "XTENSION", 8) == 0)
            units.push_back(at);
    ASSERT_EQ(units.size(), 3u);
    const size_t last = units[2];
    ASSERT_NE(last % 512, 0u);
    const Bytes whole(file.begin(), file.begin() + last);
    const uint64_t at = 0x8000;
    for (const bool erased : {false, true}) {
        SCOPED_TRACE(erased ? "0xFF filler" : "random bytes");
        Bytes cut(file.begin(), file.begin() + last + 3 * 80 + 17);
        if (erased)
            cut.resize(cut.size() + 20000, 0xFF);
        const carvekit_result r =
            carvekit_search(carvekit_image(1 << 20, {{at, cut}}), {carvekit_format("fits")});
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files[0].offset, at);
        EXPECT_EQ(r.files[0].extension, "fits");
        EXPECT_EQ(r.files[0].size, whole.size());
        EXPECT_TRUE(r.files[0].bytes == whole);
    }
}

TEST(Fits, ExtensionParametersAndGroupsCount) {
    // |BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1): 2 x 3 x (500 + 1000) = 9000 bytes of data.
    // The primary unit ends 128 bytes into a 512-byte block, so PCOUNT and GCOUNT are read
    // with a later block than BITPIX and the axis.
    const std::vector<std::string> extension = {
        "XTENSION= 'SPECTRUM'",           "BITPIX  =                   16", "NAXIS   =                    1",
        "NAXIS1  =                 1000", "PCOUNT  =                  500", "GCOUNT  =                    3"};
    const std::vector<std::string> line8 = {"SIMPLE  =                    T", "BITPIX  =                    8",
                                            "NAXIS   =                    1", "NAXIS1  =                  100"};
    // In the primary header they are not counted.
    std::vector<std::string> primary_counts = line8;
    primary_counts.push_back("PCOUNT  =                 9000");
    primary_counts.push_back("GCOUNT  =                    4");
    run_cases({
        {.name = "parameters and groups", .bytes = cat(fits_unit(line8, 36, 100), fits_unit(extension, 36, 9000)),
         .format = &file_hint_fits, .size = 5760 + 2880 + 11520},
        {.name = "primary", .bytes = fits_unit(primary_counts, 36, 100),
         .format = &file_hint_fits, .size = 5760},
    });
}

TEST(Fits, AstropyFilesBetweenRandomFillerComeBack) {
    // An empty primary header gives no size: that file runs on to the next header.
    // heap.fits: a table's heap after its rows, counted by PCOUNT.
    expect_samples_found("science",
                         {{.name = "image-ext.fits", .extension = "fits"},
                          {.name = "table-only.fits", .extension = "fits", .exact = false},
                          {.name = "table.fits", .extension = "fits"},
                          {.name = "heap.fits", .extension = "fits"},
                          {.name = "three-units.fits", .extension = "fits"}},
                         {"fits"});
}

TEST(Fits, CreationDate) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::vector<std::string> dated = image16;
    dated.push_back("CREA_DAT= '2015-06-30T14:05:09'");
    EXPECT_EQ(carve(&file_hint_fits, in_filler(fits_unit(dated, 36, 20000)), 512).time, 1435673109);
    std::vector<std::string> late = image16;
    late.push_back("CREA_DAT=" + std::string(52, ' ') + "'2015-06-30T14:05:09'");
    EXPECT_EQ(carve(&file_hint_fits, in_filler(fits_unit(late, 36, 20000)), 512).time, 0);
    uint8_t value[80];
    memcpy(value, card("NAXIS1  =   -42 / axis").data(), 80);
    EXPECT_EQ(fits_get_val(value), 42u);
}

Bytes fcs(const std::string &fields, const std::string &text = "", size_t total = 0) {
    std::string f = "FCS3.0    " + fields + text;
    if (total > f.size())
        f.resize(total, ' ');
    return Bytes(f.begin(), f.end());
}

TEST(Fcs, Sizes) {
    run_cases({
        {.name = "analysis end", .bytes = fcs("       0       0    1000    2000       0    6000"),
         .format = &file_hint_fcs, .size = 6009},
        // A blank after the digits makes the field 0.
        {.name = "blank after digits", .bytes = fcs("       0       0    1000    2000       0   6000 "),
         .format = &file_hint_fcs, .size = 2009},
        {.name = "data before its start", .bytes = fcs("       0       0    2000    1000       0       0"),
         .format = &file_hint_fcs, .accepted = false},
        {.name = "analysis before its start", .bytes = fcs("       0       0       0       0    3000    2000"),
         .format = &file_hint_fcs, .accepted = false},
        {.name = "supplemental text end",
         .bytes = fcs("      58    1000       0       0       0       0", "|$ENDSTEXT|7000|$ENDDATA| 3000|", 1001),
         .format = &file_hint_fcs, .size = 7009},
        {.name = "later keyword wins",
         .bytes = fcs("      58    1000       0       0       0       0", "/$ENDDATA/3000/$ENDDATA/4000/", 1001),
         .format = &file_hint_fcs, .size = 4009},
    });
}

TEST(Fcs, TextCutByTheEndOfTheData) {
    // Keywords and numbers that run into the end of the bytes given end cleanly.
    const std::string fields = "      58 9999999       0       0       0       0";
    for (const char *tail : {"/$ENDANALY", "/$ENDDATA/12345", "/$ENDDATA", "/$ENDSTEXT/"}) {
        SCOPED_TRACE(tail);
        const Bytes b = fcs(fields, std::string("/$BEGINDATA/0") + tail);
        run_cases({{.name = tail, .bytes = b, .format = &file_hint_fcs, .size = UNCHECKED, .after = 0}});
    }
}

} // namespace
