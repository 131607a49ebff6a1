// CRC-32, time conversions, UTF-16LE and name helpers, set_date.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common.h"
#include "core/crc.h"
#include "logcapture.h"
#include "core/setdate.h"

namespace {

// get_crc32 works on the bare register, so the caller supplies the usual 0xFFFFFFFF start value
// and complements the result. Only with both steps does "123456789" give 0xCBF43926, the published
// CRC-32 check value.
TEST(Crc32, StandardCheckValueWithSeedAndInversion) {
    const char *check = "123456789";
    EXPECT_EQ(~get_crc32(check, 9, 0xFFFFFFFF), 0xCBF43926u);
    // No inversion of its own: the raw register value, and continuation from a seed.
    EXPECT_EQ(get_crc32(check, 0, 0x12345678), 0x12345678u);
    // "1234" goes in first and its result seeds the pass over "56789". The match with a single
    // nine-byte pass is what lets a caller checksum data block by block.
    EXPECT_EQ(get_crc32(check + 4, 5, get_crc32(check, 4, 0xFFFFFFFF)),
              get_crc32(check, 9, 0xFFFFFFFF));
    EXPECT_EQ(get_crc32("", 0, 0), 0u);
}

// secwest is a global that date_dos2unix adds to its result, and TZ belongs to the whole process.
// Both outlive a test, so the fixture puts them back to UTC, or later time checks would be
// shifted.
class Secwest : public ::testing::Test {
protected:
    void TearDown() override {
        secwest = 0;
        // setenv changes only the environment; tzset makes the C library read the zone again.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(Secwest, DosDates) {
    secwest = 0;
    // A DOS time packs hour << 11, minute << 5 and seconds / 2, so the 21 in the second row means
    // 42 seconds. A DOS date packs (year - 1980) << 9, month << 5 and day, so 0x0021 is month 1,
    // day 1 of 1980.
    struct Case {
        unsigned short time, date;
        int32_t expected;
    } cases[] = {
        {0, 0x0021, 315532800},                               // 1980-01-01 00:00:00
        {(13 << 11) | (37 << 5) | 21, 0x0021, 315532800 + 13 * 3600 + 37 * 60 + 42},
        {0, (0 << 9) | (2 << 5) | 29, 320630400},             // 1980-02-29: the leap day
        {0, (0 << 9) | (3 << 5) | 1, 320716800},              // 1980-03-01
        {0, (44 << 9) | (6 << 5) | 15, 1718409600},           // 2024-06-15
        {0, (45 << 9) | (1 << 5) | 1, 1735689600},            // 2025-01-01
        // Years with year % 4 == 0 lose a day in January and February
        {0, (44 << 9) | (1 << 5) | 1, 1704067200},            // 2024-01-01
        // Months are not validated: 13 reads the table's zero entry (1981-01-01)
        {0, (1 << 9) | (13 << 5) | 1, 347155200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(date_dos2unix(c.time, c.date), c.expected);
    }
    // A DOS stamp holds local time. secwest counts seconds west of UTC, so one hour west makes the
    // UTC result 3600 larger.
    secwest = 3600;
    EXPECT_EQ(date_dos2unix(0, 0x0021), 315532800 + 3600);
}

TEST_F(Secwest, FromTheTimeZone) {
    // POSIX zone strings count hours west as positive. "<+03>-3" is therefore three hours east and
    // gives -10800, while "<-0530>5:30" gives 5 * 3600 + 30 * 60 = 19800.
    struct Case {
        const char *tz;
        int32_t expected;
    } cases[] = {{"UTC", 0}, {"<+03>-3", -10800}, {"<-0530>5:30", 19800}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        // The loop does not call tzset, so set_secwest itself has to pick up the changed TZ.
        set_secwest();
        EXPECT_EQ(secwest, c.expected);
    }
}

TEST(NtfsTime, ToEngineTime) {
    // NTFS time counts 100-nanosecond units from 1601, and 116444736000000000 of them lead to
    // 1970-01-01. The next check adds 17184096000000000 units, which divided by 10000000 are
    // 1718409600 seconds.
    EXPECT_EQ(mv_ntfs2utc(INT64_C(116444736000000000)), 0);
    EXPECT_EQ(mv_ntfs2utc(INT64_C(116444736000000000) + INT64_C(17184096000000000)), 1718409600);
    EXPECT_EQ(mv_ntfs2utc(INT64_C(116444736000000000) - 10000000), -1);
    // Half a second before 1970 is -0.5, which becomes 0; rounding down would give -1.
    EXPECT_EQ(mv_ntfs2utc(INT64_C(116444736000000000) - 5000000), 0); // truncated toward zero
    // Any 64-bit time a damaged record holds: the exact quotient, narrowed to 32 bits.
    EXPECT_EQ(mv_ntfs2utc(INT64_MIN), -1973774053);
    // Taking the 1970 offset from this value gives INT64_MIN - 1, which no longer fits in 64 bits.
    // The exact quotient is still expected: -922337203685, whose low 32 bits are 1080764955.
    EXPECT_EQ(mv_ntfs2utc(INT64_MIN + INT64_C(116444736000000000) - 1), 1080764955);
    EXPECT_EQ(mv_ntfs2utc(INT64_MAX), 159663333);
    // -11644473600 plus three times 2^32 is 1240428288, the value left in 32 bits.
    EXPECT_EQ(mv_ntfs2utc(0), 1240428288);        // -11644473600
    EXPECT_EQ(mv_ntfs2utc(1), 1240428289);        // -11644473599: toward zero
    EXPECT_EQ(mv_ntfs2utc(-9999999), 1240428288); // -11644473600
}

TEST(Ucs, Utf16LeToNarrow) {
    // 0x4E2D has a high byte other than zero and no narrow form, so it becomes '?'. The zero unit
    // ends the copy, so 0x0042 is not converted, and the returned 2 leaves the terminator out.
    const uint16_t units[] = {0x0041, 0x4E2D, 0x0000, 0x0042};
    char out[8];
    memset(out, 'Z', sizeof(out));
    EXPECT_EQ(UCSle2str(out, units, 4), 2u);
    EXPECT_STREQ(out, "A?");
    // No zero unit within len: no terminator.
    memset(out, 'Z', sizeof(out));
    // The 'Z' behind "abc" shows that nothing is written past the third character. A caller whose
    // input may lack a zero unit has to use the returned count or terminate the text itself.
    const uint16_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(UCSle2str(out, abc, 3), 3u);
    EXPECT_EQ(std::string(out, 4), "abcZ");
    // Units from an odd address, as in on-disk buffers.
    unsigned char raw[9] = {0, 'x', 0, 0xFF, 0x00, 0x00, 0x01, 0, 0};
    // From raw + 1 the units are 0x0078, 0x00FF, 0x0100 and 0. 0x00FF fits in one byte and is kept
    // as 0xFF, while 0x0100 turns into '?'.
    EXPECT_EQ(UCSle2str(out, reinterpret_cast<const uint16_t *>(raw + 1), 4), 3u);
    EXPECT_EQ(std::string(out), std::string("x\xFF?"));
}

// A byte from 0x80 up is sign-extended: 0x80 becomes 0xFF80, stored as 80 FF, and 0xFF becomes
// 0xFFFF. As len leaves room, a zero unit follows, which the returned 3 does not count; the ninth
// byte keeps its 0xAB fill.
TEST(Ucs, NarrowToUtf16LeWidensSigned) {
    uint16_t out[6];
    memset(out, 0xAB, sizeof(out));
    EXPECT_EQ(str2UCSle(out, "a\x80\xFF", 6), 3u);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(out);
    const unsigned char expected[] = {'a', 0, 0x80, 0xFF, 0xFF, 0xFF, 0, 0, 0xAB};
    EXPECT_EQ(std::memcmp(b, expected, sizeof(expected)), 0);
    memset(out, 0xAB, sizeof(out));
    // Two units fill len, so "ab" is stored without a zero unit behind it.
    EXPECT_EQ(str2UCSle(out, "abcd", 2), 2u);
    EXPECT_EQ(b[4], 0xAB); // nothing past len
}

// strip_dup cuts trailing white space in the caller's own buffer but steps over leading white
// space only in the copy it returns. A single remaining character gives no copy, as "  x  " shows,
// and an all-blank string is left as it was.
TEST(StripDup, Table) {
    struct Case {
        const char *in;
        const char *out; // nullptr: none
        const char *left; // the input afterwards
    } cases[] = {
        {"  x  ", nullptr, "  x"}, {"  ab ", "ab", "  ab"}, {"", nullptr, ""},
        {"   ", nullptr, "   "},   {"a b", "a b", "a b"},   {"\tname\r\n", "name", "\tname"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        // The argument is modified in place, so a string literal cannot be passed directly.
        std::string buf(c.in);
        char *res = strip_dup(buf.data());
        if (c.out == nullptr) {
            EXPECT_EQ(res, nullptr);
        } else {
            ASSERT_NE(res, nullptr);
            EXPECT_STREQ(res, c.out);
        }
        EXPECT_STREQ(buf.c_str(), c.left);
        // The copy belongs to the caller. For the rows without one, free receives a null pointer
        // and does nothing.
        free(res);
    }
}

TEST(PartName, CopyAndChomp) {
    // src is a fixed-width field that may lack a terminator, so max bounds the copy and an earlier
    // zero byte ends it. Chomping removes trailing spaces only: "tab\t " keeps its tab.
    struct Case {
        const char *src;
        unsigned int max;
        bool chomp;
        std::string expected;
    } cases[] = {
        {"NO NAME    ", 11, false, "NO NAME    "},
        {"NO NAME    ", 11, true, "NO NAME"},
        {"           ", 11, true, ""},
        {"LABEL\0junk", 11, false, "LABEL"},
        {"ABCDEFGH", 4, false, "ABCD"},
        {"tab\t ", 5, true, "tab\t"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        partition_t p;
        // The 'Q' fill makes a missing terminator visible, as the text would run on into it.
        memset(&p, 'Q', sizeof(p));
        if (c.chomp)
            set_part_name_chomp(&p, c.src, c.max);
        else
            set_part_name(&p, c.src, c.max);
        EXPECT_EQ(std::string(p.fsname), c.expected);
    }
    // Never more than 127 characters, whatever max says.
    const std::string long_name(300, 'n');
    partition_t p;
    set_part_name(&p, long_name.c_str(), 300);
    EXPECT_EQ(std::string(p.fsname), std::string(127, 'n'));
}

TEST(DefaultLocation, TheWorkingDirectory) {
    // The returned path is heap memory that the caller frees.
    char *loc = get_default_location();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_STREQ(loc, cwd);
    free(loc);
}

TEST(Up2Power, Table) {
    // Zero is raised to 1, and a power of two stays as it is. Above 0x80000000 the next power
    // would be 2^32, which does not fit in 32 bits, so the result is 0.
    const unsigned int cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {512, 512}, {513, 1024},
                                     {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(up2power(c[0]), c[1]) << c[0];
}

TEST(DisplayMessage, GoesToTheLogAtInformationLevel) {
    LogCapture log;
    display_message("hello\n");
    // With the information bit cleared, the second message must be dropped before it reaches the
    // log.
    log_set_levels(LOG_LEVELS_DEFAULT & ~LOG_LEVEL_INFO);
    display_message("hidden\n");
    EXPECT_EQ(log.text(), "hello\n");
}

TEST(SetDate, SetsBothTimesAndReportsFailures) {
    LogCapture log;
    const std::string file = log.dir().path("dated.bin");
    EngineTempDir::write(file, "x");
    // The access time comes before the modification time. The two values differ so that swapped
    // arguments would fail the checks below.
    EXPECT_EQ(set_date(file.c_str(), 1000000000, 1234567890), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_mtime, 1234567890);
    // A null name fails without a message: the log compared at the end holds only the line for the
    // missing file.
    EXPECT_EQ(set_date(nullptr, 0, 0), -1);
    const std::string missing = log.dir().path("missing.bin");
    EXPECT_EQ(set_date(missing.c_str(), 0, 0), -1);
    EXPECT_EQ(log.text(), "ERROR: Couldn't set the file's date and time for " + missing + "\n");
}

} // namespace
