/*
 * Checks the static helpers of CommonFacility against fixed inputs and exact results: byte order,
 * hex text, capacity text, error mapping, user rights, local time and command line splitting.
 * Several tests walk a table of cases in one loop, so a new edge case there is a new row. The
 * tests share no data and can run in any order. The superuser test forks a child, because it has
 * to change the effective user without changing it for the rest of the run.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
// GCC 12 with the sanitizers warns falsely inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>

#include "CommonFacility.h"

using velto::common::CommonFacility;

namespace {

// The expected values hold on a little-endian host: the "Be" calls swap the bytes and the "Le"
// calls return their argument unchanged. On a big-endian host this test would fail from its first
// line on.
TEST(CommonFacility, ByteOrder) {
    EXPECT_FALSE(CommonFacility::isBigEndian());
    EXPECT_EQ(CommonFacility::hToBe16(0x1234), 0x3412);
    EXPECT_EQ(CommonFacility::be16ToH(0x3412), 0x1234);
    EXPECT_EQ(CommonFacility::hToLe16(0x1234), 0x1234);
    EXPECT_EQ(CommonFacility::le16ToH(0x1234), 0x1234);
    EXPECT_EQ(CommonFacility::hToBe32(0x12345678u), 0x78563412u);
    EXPECT_EQ(CommonFacility::be32ToH(0x78563412u), 0x12345678u);
    EXPECT_EQ(CommonFacility::hToLe32(0x12345678u), 0x12345678u);
    EXPECT_EQ(CommonFacility::le32ToH(0x12345678u), 0x12345678u);
    EXPECT_EQ(CommonFacility::hToBe64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(CommonFacility::be64ToH(0x0807060504030201ull), 0x0102030405060708ull);
    EXPECT_EQ(CommonFacility::hToLe64(0x0102030405060708ull), 0x0102030405060708ull);
    EXPECT_EQ(CommonFacility::le64ToH(0x0102030405060708ull), 0x0102030405060708ull);

    // The big-endian form really is most significant byte first in memory.
    const uint32_t big = CommonFacility::hToBe32(0x11223344u);
    uint8_t bytes[4];
    std::memcpy(bytes, &big, 4);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[3], 0x44);

    // An odd length has a middle byte that stays in place, an even one has none, so both are
    // tried.
    uint8_t odd[] = {1, 2, 3, 4, 5};
    CommonFacility::reverse(odd, 5);
    EXPECT_EQ(std::vector<uint8_t>(odd, odd + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
    uint8_t even[] = {1, 2, 3, 4};
    CommonFacility::reverse(even, 4);
    EXPECT_EQ(std::vector<uint8_t>(even, even + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    // Length 0 must leave the array alone, so the first byte is still the 4 put there by the
    // reversal above.
    CommonFacility::reverse(even, 0);
    EXPECT_EQ(even[0], 4);
}

// Negative numbers are written as a sign and a magnitude, not as two's complement. The magnitude
// takes 8 digits while it fits in 32 bits and 16 digits above that: 4294967295 gives FFFFFFFF, one
// more gives 0000000100000000.
TEST(CommonFacility, HexOfNumbers) {
    struct Case {
        int64_t value;
        std::string text;
    } cases[] = {
        {0, "00000000"},
        {255, "000000FF"},
        {-1, "-00000001"},
        {4294967295LL, "FFFFFFFF"},
        {4294967296LL, "0000000100000000"},
        {INT64_MAX, "7FFFFFFFFFFFFFFF"},
        {INT64_MIN, "-8000000000000000"}, // no overflow taking the magnitude
    };
    for (const Case& c : cases) EXPECT_EQ(CommonFacility::toHexString(c.value), c.text);
}

// Unlike the number form, the byte form defaults to lower case. The separator goes between items
// only, so there is none after the last byte.
TEST(CommonFacility, HexOfBytes) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(CommonFacility::toHexString(bytes, 3), "00ab7f");
    EXPECT_EQ(CommonFacility::toHexString(bytes, 3, true, " "), "00 AB 7F");
    EXPECT_EQ(CommonFacility::toHexString(bytes, 3, false, ", "), "00, ab, 7f");
    EXPECT_EQ(CommonFacility::toHexString(bytes, 0), "");
    EXPECT_EQ(CommonFacility::toHexString(bytes, 0, true, " "), "");

    // Digits are read in pairs of either case. "aBf" holds one full pair, so only the first byte
    // receives a value from it.
    uint8_t parsed[3] = {0, 0, 0xEE};
    CommonFacility::parseHexString("aBf", parsed);
    EXPECT_EQ(parsed[0], 0xAB);
    EXPECT_EQ(parsed[1], 0x00); // the last single character is ignored
    CommonFacility::parseHexString("00ab7F", parsed);
    EXPECT_EQ(std::vector<uint8_t>(parsed, parsed + 3), (std::vector<uint8_t>{0x00, 0xAB, 0x7F}));
}

// The width counts characters, not bytes. An item is two digits plus its separator, and a line
// takes width / item size items, at least one: width 9 with " " gives 9 / 3 = 3 items, width 4
// with "" gives 4 / 2 = 2. The separator also follows the last item of a line, and the last line
// ends with a line feed too.
TEST(CommonFacility, OutputHexLines) {
    const uint8_t bytes[] = {0, 1, 2, 3, 4};
    struct Case {
        std::string separator;
        uint32_t width, length;
        bool upper;
        std::string text;
    } cases[] = {
        {" ", 9, 5, false, "00 01 02 \n03 04 \n"},
        {" ", 3, 2, false, "00 \n01 \n"},
        {"", 4, 5, false, "0001\n0203\n04\n"},
        {" ", 0, 2, false, "00 \n01 \n"},     // narrower than one item: one per line, no division by zero
        {"--", 3, 1, true, "00--\n"},
        {" ", 9, 0, false, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        CommonFacility::outputHex(os, bytes, c.length, c.upper, c.separator, c.width);
        EXPECT_EQ(os.str(), c.text) << c.width;
    }
    // The digits 0 to 4 look the same in both cases, so a byte with letters is needed to show the
    // upper flag at work.
    const uint8_t high[] = {0xAB};
    std::ostringstream upper;
    CommonFacility::outputHex(upper, high, 1, true, "", 2);
    EXPECT_EQ(upper.str(), "AB\n");
}

// The whole form cuts fractions off, adds the next smaller unit from Mib upwards and stops at Gib,
// hence 1536Gib. The decimal form moves to the next unit only above 1024, not at it: 1024 stays
// "1024.00" while 1025 becomes "1.00K". 5000 / 1024 = 4.88 shows both: "4Kib" and "4.88K".
TEST(CommonFacility, CapacityTexts) {
    struct Case {
        uint64_t bytes;
        std::string whole, decimal;
    } cases[] = {
        {0, "0Kib", "0.00"},
        {1024, "1Kib", "1024.00"},
        {1025, "1Kib", "1.00K"},
        {1536, "1Kib", "1.50K"},
        {5000, "4Kib", "4.88K"},
        {1048576, "1Mib0Kib", "1024.00K"},
        {1572864, "1Mib512Kib", "1.50M"},
        {1073741824, "1Gib0Mib", "1024.00M"},
        {1073741825, "1Gib0Mib", "1.00G"},
        {3221225472ULL, "3Gib0Mib", "3.00G"},
        {1099511627776ULL, "1024Gib0Mib", "1024.00G"},
        {1649267441664ULL, "1536Gib0Mib", "1.50T"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommonFacility::formatCapacity(c.bytes), c.whole) << c.bytes;
        EXPECT_EQ(CommonFacility::formatCapacityToFloat(c.bytes), c.decimal) << c.bytes;
    }
}

TEST(CommonFacility, WindowsErrorTexts) {
    EXPECT_EQ(CommonFacility::formatErrorMessage(5), "ERROR WINDOWS CODE[5]: unknown");
    // The code is printed as a signed 32-bit number: the low half of 0x1FFFFFFFF is all ones,
    // which reads as -1.
    EXPECT_EQ(CommonFacility::formatErrorMessage(0x1FFFFFFFFLL), "ERROR WINDOWS CODE[-1]: unknown");
    struct Case {
        int64_t code;
        int errnoValue;
    } cases[] = {{2, 2}, {183, 17}, {5, 14}, {0, 14}};
    // Codes 2 and 183 map to ENOENT (2) and EEXIST (17) as numbered on Linux; the other two, 0
    // included, end up as EFAULT (14). The "stale" text proves that the message is replaced, not
    // appended to.
    for (const Case& c : cases) {
        std::string message = "stale";
        EXPECT_EQ(CommonFacility::mapWin32ErrorToErrno(c.code, message), c.errnoValue);
        EXPECT_EQ(message, CommonFacility::formatErrorMessage(c.code));
    }
}

TEST(CommonFacility, AdministratorTestFollowsTheEffectiveUser) {
    EXPECT_EQ(CommonFacility::runningAsSuperUser(), geteuid() == 0);
    if (geteuid() != 0) {
        return;
    }
    // As root, a child that drops to an ordinary user is no administrator.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither runs the rest of the test program nor flushes
    // output buffers copied from the parent. Status 2 means the user could not be changed, 1 means
    // the answer was wrong.
    if (child == 0) {
        if (seteuid(65534) != 0) _exit(2);
        _exit(CommonFacility::runningAsSuperUser() ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal must
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Only the shape is checked, since the time itself varies. The tens digit of the seconds may be 6
// to let a leap second through.
TEST(CommonFacility, LocalTimeForm) {
    EXPECT_TRUE(std::regex_match(CommonFacility::localTime(),
                                 std::regex("[0-9]{4}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
}

// The declared number says how many values an option takes. A count of 5 is refused only when
// "-bad" turns up in the arguments; the other rows pass with it declared. An option with one value
// takes the next argument even if it looks like an option, so "-n -v" stores "-v" as the value.
// Undeclared words such as "-q" are positional, and what was gathered before an error stays in the
// outputs.
TEST(CommonFacility, CommandLineSplitter) {
    const std::map<std::string, int> declared = {{"-v", 0}, {"-n", 1}, {"-bad", 5}};
    struct Case {
        std::vector<const char*> argv;
        bool ok;
        std::string error;
        std::vector<std::string> positional;
        std::map<std::string, std::string> options;
    } cases[] = {
        {{"prog", "-v", "x", "-n", "3"}, true, "", {"prog", "x"}, {{"-v", ""}, {"-n", "3"}}},
        {{"prog", "-n", "-v"}, true, "", {"prog"}, {{"-n", "-v"}}},
        {{"prog", "-q", "", "-"}, true, "", {"prog", "-q", "", "-"}, {}},
        {{"prog", "-v", "-n"}, false, "option '-n' invalid!", {"prog"}, {{"-v", ""}}},
        {{"prog", "-v", "-v"}, false, "option '-v' repeated!", {"prog"}, {{"-v", ""}}},
        {{"prog", "a", "-bad"}, false, "option '-bad' flags error!", {"prog", "a"}, {}},
    };
    for (const Case& c : cases) {
        // The "kept" entry shows that positional arguments are appended to the caller's list
        // rather than replacing it.
        std::vector<std::string> positional = {"kept"};
        std::map<std::string, std::string> options;
        std::string error;
        const bool ok = CommonFacility::parseCmdLineParameters(
            static_cast<int>(c.argv.size()), c.argv.data(), declared, positional, options, error);
        EXPECT_EQ(ok, c.ok) << c.error;
        EXPECT_EQ(error, c.error);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.positional.begin(), c.positional.end());
        EXPECT_EQ(positional, expected);
        EXPECT_EQ(options, c.options);
    }
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::string error;
    // With a count of 0 the argument array must not be touched, so a null pointer is valid.
    EXPECT_TRUE(CommonFacility::parseCmdLineParameters(0, nullptr, declared, positional, options, error));
    EXPECT_TRUE(positional.empty());
}

} // namespace
