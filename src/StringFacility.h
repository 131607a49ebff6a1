#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto {
namespace common {

// Static helpers over byte strings and UTF-8 text.
class StringFacility {
public:
    // Blank, tab, carriage return and line feed.
    static const char* const WHITESPACE;
    // One bit per code point of the Basic Multilingual Plane; a set bit marks a
    // character that is not printable (bit cp % 8 of byte cp / 8).
    static const uint8_t NONPRINTABLE_CHARACTER_FLAGS[8192];

    static void ltrim(std::string& text, const std::string& characters);
    static void rtrim(std::string& text, const std::string& characters);
    static void trim(std::string& text, const std::string& characters);
    static void toUpper(std::string& text);
    static void toLower(std::string& text);
    static bool caseInsensitiveCompare(const std::string& a, const std::string& b);
    static bool startsWith(const std::string& text, const std::string& prefix, bool ignoreCase);
    static bool endsWith(const std::string& text, const std::string& suffix, bool ignoreCase);
    // Replaces every occurrence of `find`; inserted text is not searched again.
    // An empty `find` replaces nothing.
    static uint32_t findAndReplace(std::string& text, const std::string& find,
                                   const std::string& replacement);
    static void split(const std::string& text, std::vector<std::string>& out,
                      const std::string& delimiters);
    static bool match(const std::string& text, const std::string& pattern, bool ignoreCase);
    // The one form of every number a client sends: blanks (space, tab, line feed, vertical
    // tab, form feed, carriage return) around it, at most one sign ('+' or '-') right before
    // the digits, one or more digits 0-9 (leading zeros allowed), a value from low to high.
    // False for anything else (no digits, another character, a fraction, an exponent, a
    // hexadecimal prefix, blanks between sign and digits) and for a value out of the range;
    // value is set only when true.
    static bool toDecimalInteger(const std::string& text, int64_t low, int64_t high,
                                 int64_t& value);

    static std::vector<uint32_t> transformFromUtf8ToUnicode(const uint8_t* bytes, uint32_t length,
                                                            uint32_t& invalid);
    static std::string transformFromUnicodeToUtf8(const std::vector<uint32_t>& codePoints);
    static uint32_t utf8CharacterNum(const std::string& text);
    static bool isUcs2Printable(uint16_t codePoint);
    static std::string washUtf8(std::string text);
};

} // namespace common
} // namespace velto
