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
    // A card cut by the end of the data is not read.
    Bytes cut = fits_header(image16, 36);
    cut.resize(120);
    run_cases({
        {.name = "37 cards", .bytes = fits_unit(image16, 37, 20000), .format = &file_hint_fits,
         .size = 5760 + 20160},
        {.name = "float32", .bytes = fits_unit(float32, 36, 400), .format = &file_hint_fits, .size = 5760},
        {.name = "no axes", .bytes = fits_unit(no_axes, 36, 0), .format = &file_hint_fits, .size = CARVED},
        {.name = "one extension", .bytes = two_units, .format = &file_hint_fits, .size = 5760 + 5760},
        {.name = "cut card", .bytes = cut, .format = &file_hint_fits, .size = UNCHECKED, .after = 0},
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
    // the file is not whole and is not kept, and binary data is not read on in search of an
    // END card.
    const Bytes at_block(whole.begin(), whole.begin() + 13 * 512);
    const Bytes binary = cat(Bytes(whole.begin(), whole.begin() + 5760 + 1024), filler(4096, 99));
    run_cases({
        {.name = "header over two blocks", .bytes = whole, .format = &file_hint_fits, .size = 17280},
        {.name = "header cut by the end of the data", .bytes = at_block, .format = &file_hint_fits, .size = 0,
         .after = 0},
    });
    const Result r =
        run_case({.name = "header cut by binary data", .bytes = binary, .format = &file_hint_fits, .size = 0});
    EXPECT_EQ(r.last, DC_ERROR);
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
                          {.name = "heap.fits", .extension = "fits"}},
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
