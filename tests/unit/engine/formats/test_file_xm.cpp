// FastTracker II modules: crafted modules through the signature index and the walk over
// patterns, instruments and samples (sizes, lost sync with how far the module was good,
// the log of the walk).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carve/file_list.h"
#include "formats/file_xm.h"
#include "logcapture.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

std::string le16(unsigned int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

std::string pattern(uint32_t header, unsigned int data) {
    return le32(header) + std::string(1, '\0') + le16(64) + le16(data) + std::string(data, 'p');
}

// An instrument without samples (header bytes long), or with samples of these lengths: its
// header, with the sample header size (40) at 29, then every sample's 40-byte header (its
// length first, then loop start and length, volume, finetune, type, panning, relative note,
// a reserved byte and the name), then every sample's data.
std::string instrument(uint32_t header, const std::vector<uint32_t> &samples = {}) {
    std::string s = le32(header) + std::string(22, 'i') + std::string(1, '\0') + le16(samples.size());
    if (samples.empty())
        return s + std::string(header > 29 ? header - 29 : 0, 'h');
    s += le32(40) + std::string(263 - 33, 'h');
    std::string data;
    char fill = 'a';
    for (uint32_t length : samples) {
        s += le32(length) + le32(0) + le32(length) + std::string("\x40\x00\x10\x80\x00\x00", 6) + std::string(22, 's');
        data += std::string(length, fill++);
    }
    return s + data;
}

// The module header of the published layout (its header size of 276 at 60 brings the
// first pattern to 336), then the patterns and instruments.
std::string module(const std::vector<std::string> &patterns, const std::vector<std::string> &instruments) {
    std::string s = "Extended Module: " + std::string(20, 'n') + "\x1A" + std::string(20, 't') + le16(0x0104) +
                    le32(276) + le16(1) + le16(0) + le16(4) + le16(patterns.size()) + le16(instruments.size());
    s.resize(336, '\0');
    for (const std::string &p : patterns)
        s += p;
    for (const std::string &i : instruments)
        s += i;
    return s;
}

const std::string tail(3000, '\x5A');

RECOGNIZER_SIGNATURES(xm_signatures) {
    const std::string xm = module({pattern(9, 100)}, {instrument(29)});
    return {{.name = "xm", .bytes = bytes(xm + tail), .format = &file_hint_xm, .size = int64_t(xm.size()),
             .min_filesize = 365, .signature = {0, 17}}};
}

TEST(Xm, WalkedModules) {
    // Instruments of one, two and three samples: each one's sample data follows all of its
    // sample headers.
    const std::string good = module({pattern(9, 300), pattern(9, 0)},
                                    {instrument(29), instrument(40), instrument(263, {1000, 7}), instrument(263, {}),
                                     instrument(263, {20}), instrument(263, {300, 0, 4000})});
    const std::string bad_pattern = module({pattern(9, 300), pattern(10, 20)}, {});
    const std::string bad_instrument = module({pattern(9, 300)}, {instrument(263, {50}), instrument(28)});
    const struct {
        const char *name;
        std::string bytes;
        int64_t size;
        uint64_t offset_error;
    } cases[] = {
        {"patterns, instruments with and without samples", good + tail, int64_t(good.size()), 0},
        {"no pattern and no instrument: 336 bytes, below the minimum", module({}, {}) + tail, 0, 0},
        {"pattern header of 10 bytes", bad_pattern + tail, 0, 336 + 309},
        {"instrument header of 28 bytes", bad_instrument + tail, 0, 336 + 309 + 263 + 90},
        {"instrument with samples and a header of 243 bytes", module({}, {instrument(243, {10})}) + tail, 0, 336 + 243},
    };
    for (const auto &c : cases) {
        const Result r = run_case({.name = c.name, .bytes = bytes(c.bytes), .format = &file_hint_xm, .size = c.size});
        EXPECT_EQ(r.offset_error, c.offset_error) << c.name;
    }
}

TEST(Xm, SampleDataPastTheFoundFile) {
    // The last sample claims more than was found: the walk still gives the module's size,
    // and the hand-over's checks decide.
    const std::string xm = module({pattern(9, 10)}, {instrument(263, {100000})});
    const std::string found = xm.substr(0, 1000);
    const RecognizerIndex index({&file_hint_xm});
    file_recovery_t fresh = idle_record();
    ASSERT_EQ(index.header(found, 0, fresh), &file_hint_xm);
    EXPECT_EQ(run_file_check(fresh, found), xm.size());
    // Cut inside the module header: nothing is known.
    fresh = idle_record();
    ASSERT_EQ(index.header(found, 0, fresh), &file_hint_xm);
    EXPECT_EQ(run_file_check(fresh, found.substr(0, 72)), 0u);
    EXPECT_EQ(fresh.offset_error, 0u);
}

TEST(Xm, WalkIsLogged) {
    const std::string xm = module({pattern(9, 5)}, {instrument(263, {3}), instrument(243, {10})});
    const RecognizerIndex index({&file_hint_xm});
    LogCapture log(LOG_LEVELS_DEFAULT | LOG_LEVEL_DEBUG);
    file_recovery_t fresh = idle_record();
    ASSERT_EQ(index.header(xm, 0, fresh), &file_hint_xm);
    EXPECT_EQ(run_file_check(fresh, xm), 0u);
    EXPECT_EQ(log.text(), "xm: 1 patterns, 2 instruments\n"
                          "xm: pattern header of size 9\n"
                          "xm: pattern data of size 5\n"
                          "xm: instrument header of size 263\n"
                          "xm: instrument with 1 samples\n"
                          "xm: sample with length of 3\n"
                          "xm: instrument header of size 243\n"
                          "xm: instrument with 1 samples\n"
                          "xm: UNEXPECTED HEADER SIZE OF 243,  PLEASE REPORT THE FILE!\n"
                          "xm: lost sync at pos " +
                              std::to_string(336 + 14 + 263 + 43 + 29) + "\n");
}

} // namespace
