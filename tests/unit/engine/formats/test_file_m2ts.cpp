// MPEG transport streams: crafted packet grids of both packet forms through the signature
// index (the Blu-ray and camcorder texts, the sync byte of the "ts" choice), the grid that
// ends the file, the packets met inside a stream being carved, and the packet identifier
// that the rename puts into the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve/file_list.h"
#include "formats/file_m2ts.h"
#include "logcapture.h"
#include "media_case.h"

using namespace media_case;
using namespace recognizer_kit;

namespace {

// packets 188-byte packets of the given identifier; packet broken (0-based) lacks its sync.
std::string ts188(size_t packets, unsigned int pid = 256, size_t broken = SIZE_MAX) {
    std::string s;
    for (size_t k = 0; k < packets; k++) {
        std::string p(188, '\xFF');
        p[0] = k == broken ? 'X' : 'G';
        p[1] = static_cast<char>((pid >> 8) & 0x1F);
        p[2] = static_cast<char>(pid & 0xFF);
        p[3] = static_cast<char>(0x10 | (k & 0x0F));
        s += p;
    }
    return s;
}

// The same packets, each after a 4-byte time stamp.
std::string ts192(size_t packets, unsigned int pid = 256, size_t broken = SIZE_MAX) {
    const std::string plain = ts188(packets, pid, broken);
    std::string s;
    for (size_t k = 0; k < packets; k++)
        s += be32(0x0EBF4622 + 1200 * k) + plain.substr(188 * k, 188);
    return s;
}

std::string with_text(std::string s, size_t at, const char *text) { return s.replace(at, 4, text, 4); }

// A Blu-ray stream: its descriptor text at 215 and again at 232.
std::string bluray(const char *text, size_t packets = 400) {
    return with_text(with_text(ts192(packets), 215, text), 232, text);
}

const std::string hdv = with_text(ts188(400), 395, "TSHV");

RECOGNIZER_SIGNATURES(m2ts_signatures) {
    return {
        {.name = "m2ts HDMV", .bytes = bytes(bluray("HDMV")), .format = &file_hint_m2ts, .size = 400 * 192,
         .signature = {215, 4}},
        {.name = "m2ts HDPR", .bytes = bytes(bluray("HDPR")), .format = &file_hint_m2ts, .size = 400 * 192,
         .signature = {215, 4}},
        {.name = "m2ts SDVS", .bytes = bytes(bluray("SDVS")), .format = &file_hint_m2ts, .extension = "tod",
         .size = 400 * 192, .signature = {215, 4}},
        {.name = "m2ts TSHV", .bytes = bytes(hdv), .format = &file_hint_m2ts, .extension = "m2t", .size = 400 * 188,
         .signature = {395, 4}},
        {.name = "ts 188", .bytes = bytes(ts188(400)), .format = &file_hint_ts, .size = 400 * 188,
         .signature = {0, 1}},
        {.name = "ts 192", .bytes = bytes(ts192(400)), .format = &file_hint_ts, .size = 400 * 192,
         .signature = {4, 1}},
    };
}

TEST(TransportStream, GridsAndNames) {
    const std::vector<const file_hint_t *> both = {&file_hint_m2ts, &file_hint_ts};
    const std::vector<const file_hint_t *> bluray_only = {&file_hint_m2ts};
    const struct {
        const char *name;
        std::string bytes;
        std::vector<const file_hint_t *> enabled;
        const file_hint_t *by;  // nullptr: refused
        const char *extension;
        int64_t size;
        int64_t min_filesize;
    } cases[] = {
        {"plain stream", ts188(400), both, &file_hint_ts, "ts", 400 * 188, 188},
        {"plain stream, ts not chosen", ts188(400), bluray_only, nullptr, "", 0, 0},
        {"camcorder text, ts not chosen", hdv, bluray_only, &file_hint_m2ts, "m2t", 400 * 188, 188},
        {"500th packet lacks its sync", ts188(600, 256, 499), both, &file_hint_ts, "ts", 499 * 188, 188},
        // The whole 64 KiB a header check is given must follow the grid.
        {"plain stream shorter than the buffer", ts188(340), both, nullptr, "", 0, 0},
        {"sync missing inside the buffer", ts188(400, 256, 300), both, nullptr, "", 0, 0},
        {"stamped stream", ts192(400), both, &file_hint_ts, "ts", 400 * 192, 192},
        {"Blu-ray stream", bluray("HDMV"), bluray_only, &file_hint_m2ts, "m2ts", 400 * 192, 192},
        {"Blu-ray text at 215 only", with_text(ts192(400), 215, "HDMV"), bluray_only, &file_hint_m2ts, "ts",
         400 * 192, 192},
        {"stamped 500th packet lacks its sync", with_text(with_text(ts192(600, 256, 499), 215, "HDMV"), 232, "HDMV"),
         bluray_only, &file_hint_m2ts, "m2ts", 499 * 192, 192},
        {"stamped stream shorter than the buffer", bluray("HDMV", 330), bluray_only, nullptr, "", 0, 0},
    };
    std::vector<Case> table;
    for (const auto &c : cases)
        table.push_back({.name = c.name, .bytes = bytes(c.bytes), .format = c.by != nullptr ? c.by : &file_hint_m2ts,
                         .accepted = c.by != nullptr, .extension = c.extension, .size = c.size,
                         .min_filesize = c.min_filesize, .enabled = c.enabled});
    run_cases(table);
}

TEST(TransportStream, PacketsInsideAStream) {
    const RecognizerIndex index{&file_hint_m2ts, &file_hint_ts, &file_hint_mpg};
    const std::string plain = ts188(400);
    const std::string stamped = ts192(400);
    file_recovery_t fresh{};
    // A plain stream whose grid reaches exactly this block goes on; elsewhere the block
    // starts a stream of its own.
    file_recovery_t stream = current_of(index, &file_hint_ts);
    stream.data_check = &data_check_ts_188;
    stream.file_size = stream.calculated_file_size = 188 * 128;
    EXPECT_EQ(index.header(plain, 0, fresh, &stream), nullptr);
    stream.calculated_file_size += 100;
    EXPECT_EQ(index.header(plain, 0, fresh, &stream), &file_hint_ts);
    // Inside a stamped stream, of either choice, a stamped grid is one of its packets.
    for (const file_hint_t *hint : {&file_hint_m2ts, &file_hint_ts}) {
        SCOPED_TRACE(hint->extension);
        header_ignored(nullptr);
        file_recovery_t movie = current_of(index, hint);
        movie.data_check = &data_check_ts_192;
        movie.file_size = movie.calculated_file_size = 1536;
        file_recovery_t next{};
        next.location.start = 8192;
        EXPECT_EQ(index.header(bluray("HDMV"), 0, next, &movie), nullptr);
        EXPECT_EQ(index.header(stamped, 0, next, &movie), nullptr);
        EXPECT_EQ(offset_skipped_header, 8192u);
        // With blocks too small for a data check, every stamped grid belongs to it.
        movie.data_check = nullptr;
        movie.blocksize = 4;
        EXPECT_EQ(index.header(stamped, 0, next, &movie), nullptr);
        movie.blocksize = 512;
        EXPECT_EQ(index.header(stamped, 0, next, &movie), &file_hint_ts);
    }
    header_ignored(nullptr);
    // Inside a plain stream or another format's file, a stamped grid starts a stream (the
    // sync byte of the "ts" choice is looked at before the text at 215).
    file_recovery_t other = current_of(index, &file_hint_mpg);
    EXPECT_EQ(index.header(bluray("HDMV"), 0, fresh, &other), &file_hint_ts);
    EXPECT_EQ(index.header(stamped, 0, fresh, &stream), &file_hint_ts);
    // Blocks too small for a data check: the stamped stream has none.
    file_recovery_t tiny{};
    tiny.blocksize = 4;
    ASSERT_EQ(index.header(stamped, 0, tiny), &file_hint_ts);
    EXPECT_EQ(tiny.data_check, nullptr);
    EXPECT_EQ(tiny.file_rename, &file_rename_ts_192);
}

TEST(TransportStream, ShortBuffersAtTheDiskEnd) {
    // Near the end of a disk a header check gets fewer bytes: the grid is tested over them
    // and the texts farther out are not read.
    const std::string plain = with_text(ts188(3), 395, "TSHV");
    const std::string stamped = bluray("HDMV", 2);
    for (size_t size : {size_t{1}, size_t{5}, size_t{200}, size_t{235}, size_t{236}, size_t{398}, size_t{399}}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> a(plain.begin(), plain.begin() + size);
        const std::vector<unsigned char> b(stamped.begin(), stamped.begin() + std::min(size, stamped.size()));
        file_recovery_t none = idle_record();
        file_recovery_t fresh = idle_record();
        ASSERT_EQ(header_check_m2t(a.data(), a.size(), 0, &none, &fresh), 1);
        EXPECT_STREQ(fresh.extension, size >= 399 ? "m2t" : "ts");
        if (b.size() > 4) {
            fresh = idle_record();
            ASSERT_EQ(header_check_m2ts(b.data(), b.size(), 0, &none, &fresh), 1);
            EXPECT_STREQ(fresh.extension, b.size() >= 236 ? "m2ts" : "ts");
        }
    }
}

TEST(TransportStream, RenameTakesTheFirstPacketIdentifier) {
    EngineTempDir dir;
    const struct {
        std::string bytes;
        void (*rename)(file_recovery_t *);
        const char *file;
        const char *renamed;
    } cases[] = {
        {ts188(3, 256), &file_rename_ts_188, "f0000001.ts", "f0000001_pid_256.ts"},
        {ts192(3, 0x1011), &file_rename_ts_192, "f0000002.m2ts", "f0000002_pid_4113.m2ts"},
        {ts188(3, 0x1FFF), &file_rename_ts_188, "f0000003.m2t", "f0000003_pid_8191.m2t"},
        // Shorter than one packet: the name stays.
        {ts188(1).substr(0, 100), &file_rename_ts_188, "f0000004.ts", "f0000004.ts"},
        {ts188(1), &file_rename_ts_192, "f0000005.ts", "f0000005.ts"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.path(c.file);
        EngineTempDir::write(path, c.bytes);
        file_recovery_t fr{};
        reset_file_recovery(&fr);
        snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
        c.rename(&fr);
        EXPECT_EQ(std::string(fr.filename), dir.path(c.renamed));
    }
    // The found file's data lives in an unnamed temporary copy: nothing at the recorded
    // name, nothing renamed.
    file_recovery_t fr{};
    reset_file_recovery(&fr);
    snprintf(fr.filename, sizeof(fr.filename), "%s", dir.path("missing.ts").c_str());
    file_rename_ts_188(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("missing.ts"));
}

} // namespace
