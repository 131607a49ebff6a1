/*
 * Edits and tests byte strings, parses decimal numbers and converts between UTF-8 and code points.
 * The functions are independent of each other's calls and share nothing but two constant tables,
 * so data moves only through arguments: a non-const reference is edited in place or filled, and
 * the rest comes back as a return value. The case-blind comparisons fold copies byte by byte with
 * toUpper or toLower. The longest path is washUtf8, which decodes to code points, filters them
 * through isUcs2Printable and encodes what is left.
 */
#include "StringFacility.h"

#include <cctype>
// GCC 12 reports false "may be used uninitialized" warnings inside <regex> when
// built with the sanitizers; they concern the library's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace velto {
namespace common {

const char* const StringFacility::WHITESPACE = " \t\r\n";

// The include supplies the initializer list. 8192 bytes of 8 flags give 65536 bits, one for each
// uint16_t value, so isUcs2Printable can index the table without a bounds check.
const uint8_t StringFacility::NONPRINTABLE_CHARACTER_FLAGS[8192] = {
#include "NonprintableTable.inc"
};

// Text that is empty or made up wholly of the given characters has no first other character and
// ends up empty.
void StringFacility::ltrim(std::string& text, const std::string& characters) {
    const std::string::size_type first = text.find_first_not_of(characters);
    if (first == std::string::npos) {
        text.clear();
    } else {
        text.erase(0, first);
    }
}

void StringFacility::rtrim(std::string& text, const std::string& characters) {
    const std::string::size_type last = text.find_last_not_of(characters);
    if (last == std::string::npos) {
        text.clear();
    } else {
        // last is the index of the final character to keep, so erasing starts one past it.
        text.erase(last + 1);
    }
}

void StringFacility::trim(std::string& text, const std::string& characters) {
    ltrim(text, characters);
    rtrim(text, characters);
}

void StringFacility::toUpper(std::string& text) {
    for (char& c : text) {
        // std::toupper accepts only values of unsigned char or EOF. Without the inner cast a byte
        // from 0x80 up would arrive as a negative number where char is signed.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

void StringFacility::toLower(std::string& text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

bool StringFacility::caseInsensitiveCompare(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Folding edits in place, so it is done on copies; the size test above avoids them when the
    // answer is already known.
    std::string ua = a;
    std::string ub = b;
    toUpper(ua);
    toUpper(ub);
    return ua == ub;
}

bool StringFacility::startsWith(const std::string& text, const std::string& prefix,
                                bool ignoreCase) {
    // A prefix longer than the text can't match, while an empty prefix matches any text.
    if (prefix.size() > text.size()) {
        return false;
    }
    if (!ignoreCase) {
        return text.compare(0, prefix.size(), prefix) == 0;
    }
    std::string t = text.substr(0, prefix.size());
    std::string p = prefix;
    toLower(t);
    toLower(p);
    return t == p;
}

bool StringFacility::endsWith(const std::string& text, const std::string& suffix,
                              bool ignoreCase) {
    if (suffix.size() > text.size()) {
        return false;
    }
    // The size test above keeps this subtraction from wrapping below zero.
    const std::string::size_type start = text.size() - suffix.size();
    if (!ignoreCase) {
        return text.compare(start, suffix.size(), suffix) == 0;
    }
    std::string t = text.substr(start);
    std::string s = suffix;
    toLower(t);
    toLower(s);
    return t == s;
}

uint32_t StringFacility::findAndReplace(std::string& text, const std::string& find,
                                        const std::string& replacement) {
    uint32_t count = 0;
    // An empty search string is found at every position, so the loop below would never end.
    if (find.empty()) {
        return count;
    }
    std::string::size_type position = 0;
    while ((position = text.find(find, position)) != std::string::npos) {
        text.replace(position, find.size(), replacement);
        // Continues behind the inserted text; otherwise replacing "a" with "aa" would find its own
        // output forever. With find "aa" and replacement "b", "aaa" becomes "ba" and the count is
        // 1.
        position += replacement.size();
        ++count;
    }
    return count;
}

// A run of delimiters counts as one separator and no empty piece is produced: ",a,,b," split at
// "," gives "a" and "b". Since out is cleared before text is read, text must not be an element of
// out.
void StringFacility::split(const std::string& text, std::vector<std::string>& out,
                           const std::string& delimiters) {
    out.clear();
    std::string::size_type start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const std::string::size_type end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(delimiters, end);
    }
}

bool StringFacility::toDecimalInteger(const std::string& text, int64_t low, int64_t high,
                                      int64_t& value) {
    const char* const blanks = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return false;
    size_t begin = first;
    // One past the last character that is not blank. The search can't fail here, because first has
    // already found such a character.
    const size_t end = text.find_last_not_of(blanks) + 1;
    bool negative = false;
    if (text[begin] == '+' || text[begin] == '-') {
        negative = text[begin] == '-';
        begin++;
    }
    if (begin == end)
        return false;
    // Past 2^64 every value is out of any range asked for; the digits are still checked.
    const unsigned __int128 ceiling = static_cast<unsigned __int128>(1) << 64;
    // Each step starts below 2^64, so the result stays under 10 * 2^64 and 128 bits can't
    // overflow.
    unsigned __int128 magnitude = 0;
    for (size_t i = begin; i < end; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        if (magnitude < ceiling)
            magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (magnitude >= ceiling)
        return false;
    // The sign is applied in 128 bits because the magnitude of -9223372036854775808 is 2^63, which
    // a signed 64-bit number can't hold before it is negated.
    const __int128 signedValue =
        negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    if (signedValue < low || signedValue > high)
        return false;
    value = static_cast<int64_t>(signedValue);
    return true;
}

// The whole text has to match, so pattern "b" does not match "abc". The expression is compiled on
// every call, and a malformed pattern throws std::regex_error.
bool StringFacility::match(const std::string& text, const std::string& pattern,
                           bool ignoreCase) {
    std::regex::flag_type flags = std::regex::ECMAScript;
    if (ignoreCase) {
        flags |= std::regex::icase;
    }
    const std::regex expression(pattern, flags);
    return std::regex_match(text, expression);
}

namespace {
inline bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }
} // namespace

// invalid counts bytes, not sequences, and skipped bytes leave no mark in the result. The length
// checks grow step by step, so a byte further on is read only after remaining has shown that it
// exists.
std::vector<uint32_t> StringFacility::transformFromUtf8ToUnicode(const uint8_t* bytes,
                                                                 uint32_t length,
                                                                 uint32_t& invalid) {
    std::vector<uint32_t> codePoints;
    invalid = 0;
    uint32_t i = 0;
    while (i < length) {
        const uint8_t lead = bytes[i];
        const uint32_t remaining = length - i;
        if (lead < 0x80) {
            codePoints.push_back(lead);
            i += 1;
            continue;
        }
        // Only the lead is skipped, because the byte after it may start a character of its own: C3
        // 41 counts one invalid byte and still yields "A".
        if (remaining == 1 || isContinuation(lead) || !isContinuation(bytes[i + 1])) {
            invalid += 1;
            i += 1;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            const uint32_t cp = (static_cast<uint32_t>(lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F);
            // Rejects overlong forms: C0 80 would decode to 0, which belongs in a single byte, so
            // both bytes count as invalid.
            if (cp >= 0x80) {
                codePoints.push_back(cp);
            } else {
                invalid += 2;
            }
            i += 2;
            continue;
        }
        // Only leads from E0 up get this far. E2 82 41 counts two invalid bytes and decoding
        // resumes at 41.
        if (remaining == 2 || !isContinuation(bytes[i + 2])) {
            invalid += 2;
            i += 2;
            continue;
        }
        if ((lead & 0xF0) == 0xE0) {
            const uint32_t cp = (static_cast<uint32_t>(lead & 0x0F) << 12) |
                                (static_cast<uint32_t>(bytes[i + 1] & 0x3F) << 6) |
                                (bytes[i + 2] & 0x3F);
            if (cp >= 0x800) {
                codePoints.push_back(cp);
            } else {
                invalid += 3;
            }
            i += 3;
            continue;
        }
        if (remaining == 3 || !isContinuation(bytes[i + 3])) {
            invalid += 3;
            i += 3;
            continue;
        }
        if ((lead & 0xF8) == 0xF0) {
            const uint32_t cp = (static_cast<uint32_t>(lead & 0x07) << 18) |
                                (static_cast<uint32_t>(bytes[i + 1] & 0x3F) << 12) |
                                (static_cast<uint32_t>(bytes[i + 2] & 0x3F) << 6) |
                                (bytes[i + 3] & 0x3F);
            if (cp >= 0x10000) {
                codePoints.push_back(cp);
            } else {
                invalid += 4;
            }
        } else {
            invalid += 4;
        }
        i += 4;
    }
    return codePoints;
}

std::string StringFacility::transformFromUnicodeToUtf8(const std::vector<uint32_t>& codePoints) {
    std::string result;
    // The buffer is emptied once it holds 2048 bytes or more, so at most 2047 are in it before a
    // character of up to 4 bytes is added; the 4 spare bytes take that overrun.
    char buffer[2048 + 4];
    size_t used = 0;
    for (const uint32_t cp : codePoints) {
        if (cp < 0x80) {
            buffer[used++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            buffer[used++] = static_cast<char>(0xC0 | (cp >> 6));
            buffer[used++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // For example 0x20AC becomes E2 82 AC. A value above 0x10FFFF meets none of these
            // branches and is left out.
            buffer[used++] = static_cast<char>(0xE0 | (cp >> 12));
            buffer[used++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp <= 0x10FFFF) {
            buffer[used++] = static_cast<char>(0xF0 | (cp >> 18));
            buffer[used++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buffer[used++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        if (used >= 2048) {
            result.append(buffer, used);
            used = 0;
        }
    }
    result.append(buffer, used);
    return result;
}

// Steps by the length each lead byte announces and does not look at the bytes it passes over. A
// byte that can't be a lead makes the result 0, the same as for empty text.
uint32_t StringFacility::utf8CharacterNum(const std::string& text) {
    uint32_t count = 0;
    std::string::size_type i = 0;
    while (i < text.size()) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        if (lead < 0x80) {
            i += 1;
        } else if ((lead & 0xE0) == 0xC0) {
            i += 2;
        } else if ((lead & 0xF0) == 0xE0) {
            i += 3;
        } else if ((lead & 0xF8) == 0xF0) {
            i += 4;
        } else {
            return 0;
        }
        ++count;
    }
    return count;
}

bool StringFacility::isUcs2Printable(uint16_t codePoint) {
    // Code point 0x41 is looked up in byte 8, bit 1.
    return (NONPRINTABLE_CHARACTER_FLAGS[codePoint >> 3] & (1u << (codePoint & 7))) == 0;
}

std::string StringFacility::washUtf8(std::string text) {
    uint32_t invalid = 0;
    const std::vector<uint32_t> all = transformFromUtf8ToUnicode(
        reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
        invalid);
    std::vector<uint32_t> kept;
    kept.reserve(all.size());
    for (const uint32_t cp : all) {
        // The range test has to come first: the cast alone would turn 0x10041 into 0x41 and judge
        // the wrong character. Characters beyond the Basic Multilingual Plane are dropped here.
        if (cp <= 0xFFFF && isUcs2Printable(static_cast<uint16_t>(cp))) {
            kept.push_back(cp);
        }
    }
    return transformFromUnicodeToUtf8(kept);
}

} // namespace common
} // namespace velto
