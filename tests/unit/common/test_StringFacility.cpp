/*
 * Tests the string helpers mostly with tables of inputs and expected results that a loop runs
 * through. The helpers fall into two groups: plain byte-string work such as trimming, splitting,
 * matching and number parsing, and UTF-8 work. In the second group bytes are decoded to code
 * points and encoded back, and a bit table decides which 16-bit code points are printable. Washing
 * a text shows these rules together, as it drops invalid bytes and unprintable characters. Many
 * cases sit right at a limit, where an off-by-one error would show.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <regex>

#include "StringFacility.h"

using velto::common::StringFacility;

namespace {

// Passes the length on its own, so NUL bytes inside the string are decoded like others. The count
// of rejected bytes comes back through invalid.
std::vector<uint32_t> decode(const std::string& bytes, uint32_t& invalid) {
    return StringFacility::transformFromUtf8ToUnicode(
        reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
        invalid);
}

TEST(StringFacility, Trims) {
    struct Case {
        std::string in, left, right, both;
    } cases[] = {
        {" \tx y\r\n", "x y\r\n", " \tx y", "x y"},
        {"\r\n", "", "", ""},
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
    };
    for (const Case& c : cases) {
        // Trimming changes the string in place, so each of the three variants needs its own copy.
        std::string l = c.in, r = c.in, b = c.in;
        StringFacility::ltrim(l, StringFacility::WHITESPACE);
        StringFacility::rtrim(r, StringFacility::WHITESPACE);
        StringFacility::trim(b, StringFacility::WHITESPACE);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
        EXPECT_EQ(b, c.both);
    }
    std::string custom = "xxaxx";
    // The second argument is a set of characters to strip, and it replaces the whitespace set.
    StringFacility::trim(custom, "x");
    EXPECT_EQ(custom, "a");
}

TEST(StringFacility, CaseAndAffixes) {
    std::string text = "Ab-z9";
    StringFacility::toUpper(text);
    EXPECT_EQ(text, "AB-Z9");
    StringFacility::toLower(text);
    EXPECT_EQ(text, "ab-z9");

    EXPECT_TRUE(StringFacility::caseInsensitiveCompare("Yes", "yES"));
    // The lengths must agree too: a trailing space makes the texts differ.
    EXPECT_FALSE(StringFacility::caseInsensitiveCompare("Yes", "Yes "));

    // The last argument turns on case-insensitive comparison. An affix longer than the text gives
    // false, and an empty one matches, even on an empty text.
    EXPECT_TRUE(StringFacility::endsWith("dir\\", "\\", false));
    EXPECT_FALSE(StringFacility::endsWith("a", "ab", false));
    EXPECT_TRUE(StringFacility::endsWith("FILE.JPG", ".jpg", true));
    EXPECT_FALSE(StringFacility::endsWith("FILE.JPG", ".jpg", false));
    EXPECT_TRUE(StringFacility::startsWith("ABC", "ab", true));
    EXPECT_FALSE(StringFacility::startsWith("ABC", "ab", false));
    EXPECT_FALSE(StringFacility::startsWith("a", "ab", true));
    EXPECT_TRUE(StringFacility::startsWith("x", "", false));
    EXPECT_TRUE(StringFacility::endsWith("", "", true));
}

TEST(StringFacility, FindAndReplace) {
    struct Case {
        std::string text, find, replacement, result;
        uint32_t count;
    } cases[] = {
        {"a/b/c", "/", "\\", "a\\b\\c", 2},
        {"a/b", "/", "//", "a//b", 1},    // inserted text is not searched again
        {"aaa", "aa", "b", "ba", 1},
        {"abc", "x", "y", "abc", 0},
        {"abc", "", "y", "abc", 0},       // empty text to find: nothing replaced, no endless loop
        {"", "", "", "", 0},
        {"xx", "x", "", "", 2},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // The search runs from left to right and goes on after the inserted text. In "aaa" the
        // first "aa" becomes "b" and a single "a" is left, so the result is "ba" with a count of
        // 1.
        EXPECT_EQ(StringFacility::findAndReplace(text, c.find, c.replacement), c.count) << c.text;
        EXPECT_EQ(text, c.result);
    }
}

TEST(StringFacility, Split) {
    struct Case {
        std::string text, delimiters;
        std::vector<std::string> parts;
    } cases[] = {
        {"1,,2,", ",", {"1", "2"}},
        {",,", ",", {}},
        {"abc", "", {"abc"}},
        {"", ",", {}},
        {"a b;c", " ;", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        // The old entry shows that split clears the output first. Each character of the delimiter
        // text separates on its own and empty parts are dropped, so "1,,2," gives two parts; with
        // no delimiters the text stays whole.
        std::vector<std::string> out = {"stale"};
        StringFacility::split(c.text, out, c.delimiters);
        EXPECT_EQ(out, c.parts) << c.text;
    }
}

TEST(StringFacility, MatchIsWholeText) {
    // "b" occurs inside "abc" but does not cover it, so this is no match.
    EXPECT_FALSE(StringFacility::match("abc", "b", false));
    EXPECT_TRUE(StringFacility::match("ABC", "a.c", true));
    EXPECT_FALSE(StringFacility::match("ABC", "a.c", false));
    EXPECT_TRUE(StringFacility::match("file12.jpg", "file[0-9]+\\.jpg", false));
    // A malformed pattern is not turned into false: the exception of std::regex reaches the
    // caller.
    EXPECT_THROW(StringFacility::match("a", "(", false), std::regex_error);
}

TEST(StringFacility, Utf8Decoder) {
    // The last field counts rejected bytes, not sequences. For E4 B8 'a' the two bytes of the
    // broken sequence count as 2, and decoding picks up again at 'a'.
    struct Case {
        std::string bytes;
        std::vector<uint32_t> codePoints;
        uint32_t invalid;
    } cases[] = {
        {"\x41\xC3\xA9\xE4\xB8\xAD", {0x41, 0xE9, 0x4E2D}, 0},
        {"\xF0\x9F\x98\x80", {0x1F600}, 0},
        {std::string("\x00", 1), {0}, 0},
        {"\xC0\x80", {}, 2},                 // overlong zero
        {"\xE0\x80\x80", {}, 3},             // overlong three-byte form
        {"\xF0\x80\x80\x80", {}, 4},         // overlong four-byte form
        {"\xE4", {}, 1},                     // lone lead byte at the end
        {"\xE4\xB8", {}, 2},                 // cut after two bytes
        {"\xF0\x9F\x98", {}, 3},             // cut after three bytes
        {"\x80" "a", {'a'}, 1},              // stray continuation byte
        {"\xC3" "a", {'a'}, 1},              // lead without continuation
        {"\xE4\xB8" "a", {'a'}, 2},          // third byte missing
        {"\xF8\x88\x80\x80", {}, 4},         // 11111xxx lead
        {"\xED\xA0\x80", {0xD800}, 0},       // encoded surrogate accepted
        {"\xF7\xBF\xBF\xBF", {0x1FFFFF}, 0}, // beyond U+10FFFF accepted by the decoder
    };
    for (const Case& c : cases) {
        // The start value of 99 shows that the decoder sets the count and does not add to it.
        uint32_t invalid = 99;
        EXPECT_EQ(decode(c.bytes, invalid), c.codePoints) << testing::PrintToString(c.bytes);
        EXPECT_EQ(invalid, c.invalid) << testing::PrintToString(c.bytes);
    }
    // Never reads past the given length.
    const uint8_t bytes[] = {0xE4, 0xB8, 0xAD};
    uint32_t invalid = 0;
    // The third byte is there in memory and would complete U+4E2D, but with a length of 2 the
    // sequence counts as cut off.
    EXPECT_TRUE(StringFacility::transformFromUtf8ToUnicode(bytes, 2, invalid).empty());
    EXPECT_EQ(invalid, 2u);
}

TEST(StringFacility, Utf8Encoder) {
    EXPECT_EQ(StringFacility::transformFromUnicodeToUtf8({0x41, 0x0, 0x42}), std::string("A\0B", 3));
    // The encoder drops values above 0x10FFFF, although the decoder lets them through, so decoding
    // and encoding again can lose characters.
    EXPECT_EQ(StringFacility::transformFromUnicodeToUtf8({0x110000}), "");
    // These are the last and first code points at each change of length: 0x7F takes one byte and
    // 0x80 two, 0x7FF two and 0x800 three, 0xFFFF three and 0x10000 four.
    EXPECT_EQ(StringFacility::transformFromUnicodeToUtf8({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}),
              "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    // Longer than the encoder's local buffer: nothing lost at the joins.
    std::vector<uint32_t> many(5000, 0x4E2D);
    many.push_back('z');
    const std::string text = StringFacility::transformFromUnicodeToUtf8(many);
    // 5000 characters of three bytes and one 'z' make 15001 bytes.
    ASSERT_EQ(text.size(), 15001u);
    uint32_t invalid = 0;
    EXPECT_EQ(decode(text, invalid), many);
    EXPECT_EQ(invalid, 0u);
}

TEST(StringFacility, CharacterCount) {
    EXPECT_EQ(StringFacility::utf8CharacterNum("a\xE4\xB8\xAD"), 2u);
    // An invalid lead byte makes the whole count 0, wherever it stands; the characters before it
    // are not reported either.
    EXPECT_EQ(StringFacility::utf8CharacterNum("\x80" "abc"), 0u);
    EXPECT_EQ(StringFacility::utf8CharacterNum("ab\xF8"), 0u);
    EXPECT_EQ(StringFacility::utf8CharacterNum(""), 0u);
    EXPECT_EQ(StringFacility::utf8CharacterNum("a\xE4"), 2u); // cut sequence still counts
}

TEST(StringFacility, NonprintableTable) {
    size_t set = 0;
    // The total of set bits guards the parts of the table that the ranges below do not sample: a
    // single changed bit alters the sum.
    for (uint8_t byte : StringFacility::NONPRINTABLE_CHARACTER_FLAGS) set += std::bitset<8>(byte).count();
    EXPECT_EQ(set, 10909u);

    struct Range {
        uint32_t first, last;
        bool printable;
    } ranges[] = {
        {0x0000, 0x0009, false}, {0x000A, 0x000A, true},  {0x000B, 0x001F, false},
        {0x0020, 0x007E, true},  {0x007F, 0x009F, false}, {0x00AD, 0x00AD, false},
        {0x0378, 0x0379, false}, {0x180E, 0x180E, true},  {0x200B, 0x200F, false},
        {0x202A, 0x202E, false}, {0x2060, 0x206F, false}, {0xFEFF, 0xFEFF, false},
        {0x2028, 0x2029, true},  {0x20BA, 0x20BA, true},  {0x20BB, 0x20CF, false},
        {0x9FCC, 0x9FCC, true},  {0x9FCD, 0x9FFF, false}, {0xD7FC, 0xF8FF, false},
        {0xFFFD, 0xFFFD, true},  {0xFFFE, 0xFFFF, false}, {0x4E2D, 0x4E2D, true},
    };
    for (const Range& r : ranges) {
        // The counter is 32 bits wide on purpose. A uint16_t would wrap from 0xFFFF to 0 and the
        // loop over the last range would not end.
        for (uint32_t cp = r.first; cp <= r.last; ++cp) {
            ASSERT_EQ(StringFacility::isUcs2Printable(static_cast<uint16_t>(cp)), r.printable)
                << std::hex << cp;
        }
    }
}

TEST(StringFacility, WashUtf8) {
    // The tab and U+200B go because they are unprintable, while the newline stays. The emoji,
    // U+1F600, goes too: it lies above the 16-bit range that the table covers.
    EXPECT_EQ(StringFacility::washUtf8("a\tb\n\xE2\x80\x8B\xF0\x9F\x98\x80"), "ab\n");
    // The stray byte 0xFF and the carriage return are removed, while accented and Chinese
    // characters keep their bytes.
    EXPECT_EQ(StringFacility::washUtf8("caf\xC3\xA9 \xE4\xB8\xAD\xFF\r"), "caf\xC3\xA9 \xE4\xB8\xAD");
    EXPECT_EQ(StringFacility::washUtf8("\xEE\x80\x80\xEF\xBF\xBE"), ""); // private use, noncharacter
}

} // namespace

// The one form of a number a client sends, in a field of range 0 .. 4294967295 and in one
// of range -2147483648 .. 2147483647.
TEST(StringFacility, DecimalIntegerForm) {
    // Each text is tried against both ranges, and value is compared just where the text is
    // accepted. Texts here are plain C strings, so those with a NUL inside are tested after the
    // loop.
    struct Case {
        const char* text;
        bool asUnsigned;
        bool asSigned;
        int64_t value;
    };
    // Blanks may surround the number and one sign may stand directly before the digits. Leading
    // zeros do not count towards its size. 18446744073709551616 is 2 to the power of 64, which
    // would wrap to 0 in an unsigned 64-bit sum and pass as valid if overflow went unnoticed.
    const Case cases[] = {
        {"0", true, true, 0},
        {"515", true, true, 515},
        {"007", true, true, 7},
        {"+0", true, true, 0},
        {"-0", true, true, 0},
        {"+7", true, true, 7},
        {" 5", true, true, 5},
        {"5 ", true, true, 5},
        {" \t\n\v\f\r9 \t\n\v\f\r", true, true, 9},
        {" +7 ", true, true, 7},
        {"00000000000000000000000000004294967295", true, false, 4294967295},
        {"4294967295", true, false, 4294967295},
        {"2147483647", true, true, 2147483647},
        {"-1", false, true, -1},
        {"-2147483648", false, true, -2147483648LL},
        {"4294967296", false, false, 0},
        {"-2147483649", false, false, 0},
        {"18446744073709551616", false, false, 0},
        {"99999999999999999999999999", false, false, 0},
        {"", false, false, 0},
        {" ", false, false, 0},
        {"+", false, false, 0},
        {"-", false, false, 0},
        {"+-1", false, false, 0},
        {"--1", false, false, 0},
        {"++1", false, false, 0},
        {"+ 7", false, false, 0},
        {"5 5", false, false, 0},
        {"1,2", false, false, 0},
        {"1.5", false, false, 0},
        {"12.0", false, false, 0},
        {"1e3", false, false, 0},
        {"0x10", false, false, 0},
        {"12abc", false, false, 0},
        {"abc", false, false, 0},
        {"\xc2\xa0" "5", false, false, 0},  // a no-break space is no blank
        {"\xef\xbc\x95", false, false, 0},  // a full-width digit five is no digit
    };
    for (const Case& c : cases) {
        // No case in the table has the value -99, so finding it afterwards proves that a refused
        // text leaves the output untouched.
        int64_t value = -99;
        EXPECT_EQ(StringFacility::toDecimalInteger(c.text, 0, UINT32_MAX, value), c.asUnsigned)
            << "'" << c.text << "'";
        EXPECT_EQ(value, c.asUnsigned ? c.value : -99) << "'" << c.text << "' unsigned";
        // Set again because the unsigned call may have stored a result.
        value = -99;
        EXPECT_EQ(StringFacility::toDecimalInteger(c.text, INT32_MIN, INT32_MAX, value),
                  c.asSigned)
            << "'" << c.text << "'";
        EXPECT_EQ(value, c.asSigned ? c.value : -99) << "'" << c.text << "' signed";
    }
    // A NUL inside the text is no blank: the text is refused, not cut short.
    int64_t value = 0;
    // The literal is split because "\01" would be read as a single octal escape and not as a NUL
    // followed by '1'.
    EXPECT_FALSE(StringFacility::toDecimalInteger(std::string("5\0" "1", 3), 0, 100, value));
    EXPECT_FALSE(StringFacility::toDecimalInteger(std::string("5\0", 2), 0, 100, value));
    // The range's ends are taken, one past them refused.
    EXPECT_TRUE(StringFacility::toDecimalInteger("322", 0, 322, value));
    EXPECT_EQ(value, 322);
    EXPECT_FALSE(StringFacility::toDecimalInteger("323", 0, 322, value));
    // The digits of INT64_MIN are one larger than INT64_MAX, so they can't be gathered as a
    // positive int64_t and negated afterwards. The same digits without the sign are refused below.
    EXPECT_TRUE(StringFacility::toDecimalInteger("-9223372036854775808", INT64_MIN, INT64_MAX,
                                                 value));
    EXPECT_EQ(value, INT64_MIN);
    EXPECT_FALSE(StringFacility::toDecimalInteger("9223372036854775808", INT64_MIN, INT64_MAX,
                                                  value));
}
