// TIFF: the size walk over crafted directories (chains, SubIFDs, strip lists of SHORT and
// LONG values, hostile loops), the tag and date lookups, the extensions the header checks
// choose, and the TIFFs that tiffcp writes in both byte orders.
#include <gtest/gtest.h>

#include "recognizer_kit.h"
#include "formats/file_orf.h"
#include "formats/file_tiff.h"

using namespace recognizer_kit;

namespace {

struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// Writes a TIFF header (when at is 0) or an IFD at `at` in the given byte order.
void put16(Writer &w, bool be, size_t o, uint16_t v) { be ? w.be16(o, v) : w.le16(o, v); }
void put32(Writer &w, bool be, size_t o, uint32_t v) { be ? w.be32(o, v) : w.le32(o, v); }

void put_header(Writer &w, bool be, uint32_t diroff) {
    w.str(0, be ? "MM" : "II");
    put16(w, be, 2, 42);
    put32(w, be, 4, diroff);
}

void put_ifd(Writer &w, bool be, size_t at, const std::vector<Entry> &entries, uint32_t next) {
    put16(w, be, at, static_cast<uint16_t>(entries.size()));
    for (size_t k = 0; k < entries.size(); k++) {
        const size_t e = at + 2 + 12 * k;
        put16(w, be, e, entries[k].tag);
        put16(w, be, e + 2, entries[k].type);
        put32(w, be, e + 4, entries[k].count);
        if (entries[k].type == 3 && entries[k].count == 1)
            put16(w, be, e + 8, static_cast<uint16_t>(entries[k].value)); // a SHORT sits first
        else
            put32(w, be, e + 8, entries[k].value);
    }
    put32(w, be, at + 2 + 12 * entries.size(), next);
}

// file_check_tiff on bytes written to a temporary copy, as found with `found` bytes.
uint64_t check_size(const Bytes &file, const char *extension, uint64_t found) {
    file_recovery_t r = idle_record();
    r.handle = tmpfile();
    fwrite(file.data(), 1, file.size(), r.handle);
    fflush(r.handle);
    r.extension = extension;
    r.file_size = found;
    file_check_tiff(&r);
    fclose(r.handle);
    return r.file_size;
}

TEST(TiffWalk, SizeByExtensionAndFoundSize) {
    for (bool be : {false, true}) {
        Writer w(5000);
        put_header(w, be, 2000);
        put_ifd(w, be, 2000, {{273, 4, 1, 8}, {279, 4, 1, 1000}}, 0);
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        EXPECT_EQ(check_size(w.b, "tif", 5000), 5000u);  // up to 1 GiB a tif keeps the found size
        EXPECT_EQ(check_size(w.b, "cr2", 5000), 1008u);  // the raw formats are cut to the walk's end
        EXPECT_EQ(tiff_last_calculated_file_size(), 1008u);
        EXPECT_EQ(check_size(w.b, "cr2", 1007), 0u);     // the end lies past what was found
        EXPECT_EQ(check_size(w.b, "cr2", 1008), 1008u);
    }
}

TEST(TiffWalk, NextIfdPastTheEndFailsOnlyBigEndian) {
    for (bool be : {false, true}) {
        Writer w(3000);
        put_header(w, be, 8);
        put_ifd(w, be, 8, {{273, 4, 1, 100}, {279, 4, 1, 900}}, 0x00F00000);
        EXPECT_EQ(check_size(w.b, "nef", 3000), be ? 0u : 1000u) << (be ? "MM" : "II");
    }
}

TEST(TiffWalk, ChainAndDepthLimits) {
    // IFD0 and sixteen chained IFDs are walked; a seventeenth chained one fails the walk.  A
    // failed next IFD is ignored in little-endian order, so the big-endian form shows it.
    for (int n : {17, 18}) {
        Writer w(8 + 18 * 40);
        put_header(w, true, 8);
        for (int k = 0; k < n; k++)
            put_ifd(w, true, 8 + 40 * k, {{273, 4, 1, 8}, {279, 4, 1, 50}}, k + 1 < n ? 8 + 40 * (k + 1) : 0);
        EXPECT_EQ(check_size(w.b, "pef", w.b.size()), n == 17 ? 58u : 0u) << n << " IFDs in the chain";
    }
    // SubIFDs nested: depth 4 is walked, depth 5 fails.
    for (int levels : {4, 5}) {
        Writer w(400);
        put_header(w, false, 8);
        for (int d = 0; d <= levels; d++) {
            const size_t at = 8 + 40 * d;
            if (d < levels)
                put_ifd(w, false, at, {{330, 4, 1, static_cast<uint32_t>(at + 40)}}, 0);
            else
                put_ifd(w, false, at, {{273, 4, 1, 300}, {279, 4, 1, 20}}, 0);
        }
        EXPECT_EQ(check_size(w.b, "orf", w.b.size()), levels == 4 ? 320u : 0u) << levels << " levels";
    }
}

TEST(TiffWalk, HostileDirectoriesEndCleanly) {
    // An IFD whose next IFD is itself: read 17 times, then the chain is given up.
    for (bool be : {false, true}) {
        Writer w(200);
        put_header(w, be, 8);
        put_ifd(w, be, 8, {{273, 4, 1, 100}, {279, 4, 1, 50}}, 8);
        EXPECT_EQ(check_size(w.b, "cr2", 200), be ? 0u : 150u);
    }
    // An IFD with 32 SubIFDs, 32 Exif lists and a chain, every one pointing back at itself:
    // without a budget this is tens of millions of reads; the budget fails it at once.
    Writer w(1024);
    put_header(w, false, 8);
    put32(w, false, 512, 8);
    for (int k = 0; k < 32; k++)
        put32(w, false, 512 + 4 * k, 8);
    put_ifd(w, false, 8, {{330, 4, 32, 512}, {34665, 4, 32, 512}, {33424, 4, 32, 512}}, 8);
    EXPECT_EQ(check_size(w.b, "cr2", 1024), 0u);
    EXPECT_EQ(tiff_last_calculated_file_size(), UINT64_MAX);
}

TEST(TiffWalk, StripListsOfShortAndLongValues) {
    struct Case {
        uint16_t offsets_type, counts_type;
        uint32_t count;
        uint64_t expected;
    } cases[] = {
        {4, 4, 3, 4000}, {3, 3, 3, 4000}, {3, 4, 3, 4000}, {4, 3, 3, 4000},
        {3, 3, 2, 3000}, // two SHORTs of each list sit in the entries themselves
    };
    const uint32_t starts[3] = {1000, 2000, 3500};
    const uint32_t lengths[3] = {500, 1000, 500};
    for (const Case &c : cases) {
        for (bool be : {false, true}) {
            Writer w(5000);
            put_header(w, be, 8);
            Entry offsets{273, c.offsets_type, c.count, 600};
            Entry counts{279, c.counts_type, c.count, 700};
            for (uint32_t i = 0; i < c.count; i++) {
                c.offsets_type == 3 ? put16(w, be, 600 + 2 * i, static_cast<uint16_t>(starts[i])) : put32(w, be, 600 + 4 * i, starts[i]);
                c.counts_type == 3 ? put16(w, be, 700 + 2 * i, static_cast<uint16_t>(lengths[i])) : put32(w, be, 700 + 4 * i, lengths[i]);
            }
            put_ifd(w, be, 8, {offsets, counts}, 0);
            if (c.count == 2) {
                // inline: the value fields hold the two values
                put16(w, be, 8 + 2 + 8, 1000);
                put16(w, be, 8 + 2 + 10, 2000);
                put16(w, be, 8 + 14 + 8, 500);
                put16(w, be, 8 + 14 + 10, 1000);
            }
            EXPECT_EQ(check_size(w.b, "dcr", 5000), c.expected)
                << "types " << c.offsets_type << "/" << c.counts_type << " count " << c.count << (be ? " MM" : " II");
        }
    }
    // Lists of different lengths, or of another type, fail the walk.
    Writer w(5000);
    put_header(w, false, 8);
    put_ifd(w, false, 8, {{273, 4, 3, 600}, {279, 4, 2, 700}}, 0);
    EXPECT_EQ(check_size(w.b, "dcr", 5000), 0u);
    put_ifd(w, false, 8, {{273, 5, 2, 600}, {279, 4, 2, 700}}, 0);
    EXPECT_EQ(check_size(w.b, "dcr", 5000), 0u);
}

TEST(TiffLookup, TagsAndDates) {
    const unsigned char seven[7] = {'I', 'I', 42, 0, 8, 0, 0};
    uint64_t error = TIFF_NO_ERROR;
    uint32_t value;
    EXPECT_EQ(find_tag_from_tiff_header(seven, 7, 271, nullptr), nullptr);

    // IFD0 with an Exif pointer, the Exif IFD with the dates, IFD1 with a thumbnail tag.
    for (bool be : {false, true}) {
        Writer w(400);
        error = TIFF_NO_ERROR;
        put_header(w, be, 8);
        put_ifd(w, be, 8, {{271, 2, 8, 200}, {34665, 4, 1, 100}}, 60);
        put_ifd(w, be, 60, {{0x201, 4, 1, 300}}, 0);
        put_ifd(w, be, 100, {{36867, 2, 20, 220}, {306, 2, 20, 250}}, 0);
        w.str(200, "TestCam").str(220, "2015:06:30 14:05:09").str(250, "2001:01:01 00:00:00");
        const unsigned char *t = w.b.data();
        EXPECT_TRUE(find_tag_value_from_tiff_header(t, 400, 0x201, &value, &error));
        EXPECT_EQ(value, 300u);
        EXPECT_EQ(find_tag_from_tiff_header(t, 400, 271, nullptr), t + 200);
        EXPECT_EQ(find_tag_from_tiff_header(t, 70, 0x201, nullptr), nullptr); // IFD1 outside
        EXPECT_EQ(error, TIFF_NO_ERROR);
        EXPECT_EQ(get_date_from_tiff_header(t, 400), 1435673109); // TZ=UTC
        w.str(220, "0000:00:00 00:00:00");
        EXPECT_EQ(get_date_from_tiff_header(t, 400), 0); // DateTime is not tried
        // An entry of type 19 is reported three bytes into the entry.
        put16(w, be, 8 + 2 + 12 + 2, 19);
        error = TIFF_NO_ERROR;
        EXPECT_FALSE(find_tag_value_from_tiff_header(t, 400, 0x999, &value, &error));
        EXPECT_EQ(error, 8u + 2 + 12 + 3);
        // A value beyond the buffer is not made into an address.
        put_ifd(w, be, 60, {{0x201, 4, 1, 0x7FFFFFF0}}, 0);
        EXPECT_EQ(find_tag_from_tiff_header(t, 400, 0x201, nullptr), nullptr);
    }
}

// The extension a header check picks for a TIFF whose Make is the given text.
std::string extension_for(bool be, const char *make, const char *more = nullptr) {
    Writer w(65536);
    put_header(w, be, 16);
    std::vector<Entry> entries = {{271, 2, static_cast<uint32_t>(strlen(make) + 1), 200}};
    if (more != nullptr && strcmp(more, "dng") == 0)
        entries.push_back({50706, 1, 4, 0x01040000});
    put_ifd(w, be, 16, entries, 0);
    w.str(200, make);
    if (more != nullptr && strcmp(more, "cr2") == 0)
        w.bytes(8, {'C', 'R', 2});
    const Result r = carve(&file_hint_tiff, w.b, 0);
    return r.accepted ? r.extension : "refused";
}

TEST(TiffHeader, ExtensionsByMake) {
    EXPECT_EQ(extension_for(false, "SONY"), "sr2");
    EXPECT_EQ(extension_for(false, "SONY DSC-R1"), "arw");
    EXPECT_EQ(extension_for(false, "SONYX"), "tif");
    EXPECT_EQ(extension_for(false, "Canon", "cr2"), "cr2");
    EXPECT_EQ(extension_for(false, "SONY", "dng"), "dng");
    EXPECT_EQ(extension_for(true, "NIKON CORPORATION"), "nef");
    EXPECT_EQ(extension_for(true, "PENTAX Corporation "), "pef");
    EXPECT_EQ(extension_for(true, "PENTAX             "), "pef");
    EXPECT_EQ(extension_for(true, "Kodak"), "dcr");
    EXPECT_EQ(extension_for(true, "NIKON"), "tif");
    Writer w(65536);
    put_header(w, false, 4);
    EXPECT_FALSE(carve(&file_hint_tiff, w.b, 0).accepted); // IFD0 below 8
}

TEST(TiffSamples, TiffcpBothByteOrders) {
    for (const char *name : {"picture-le.tif", "picture-be.tif"}) {
        const Bytes tif = sample(name);
        ASSERT_FALSE(tif.empty());
        const Bytes disk = in_filler(tif);
        const Result r = carve(&file_hint_tiff, disk, 512);
        ASSERT_TRUE(r.accepted) << name;
        EXPECT_EQ(r.extension, "tif");
        // A plain tif keeps what the search carved (it has no end marker); the walk finds
        // everything the directories reference inside the sample.
        EXPECT_EQ(r.size, r.carved);
        EXPECT_GT(tiff_last_calculated_file_size(), 0u);
        EXPECT_LE(tiff_last_calculated_file_size(), tif.size());
        EXPECT_GE(tiff_last_calculated_file_size(), tif.size() - 512);
        // The same bytes named as a raw format are cut exactly where the walk ends.
        EXPECT_EQ(check_size(tif, "nef", tif.size()), tiff_last_calculated_file_size());
    }
}

TEST(TiffSamples, OlympusRawTakesTheWalk) {
    Writer w(3000);
    w.str(0, "IIRO").le32(4, 8);
    put_ifd(w, false, 8, {{273, 4, 1, 100}, {279, 4, 1, 1900}}, 0);
    const Result r = carve(&file_hint_orf, in_filler(w.b), 512);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.extension, "orf");
    EXPECT_EQ(r.size, 2000u);
}

} // namespace
