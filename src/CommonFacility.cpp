/*
 * Converts between byte orders, turns numbers and bytes into text and back, and wraps a few
 * queries to the system. The byte-order functions all go through two templates that consult one
 * flag, computed once at start-up. The hexadecimal functions share two digit tables for output and
 * one digit lookup for parsing. Except for that flag the functions keep no state between calls;
 * results go to the return value or to objects the caller passes in.
 */
#include "CommonFacility.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "winapi.h"

namespace velto {
namespace common {

namespace {

// The first byte in memory of 0x0102 is 0x01 on a big-endian host and 0x02 on a little-endian one.
// The copy through memcpy reads that byte without casting pointers.
bool hostIsBigEndian() {
    const uint16_t probe = 0x0102;
    uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0x01;
}

// Takes the lowest byte first and pushes it upwards: for 0x1234 the result is 0x34 after the first
// round and 0x3412 after the second. The cast back to T drops the bits that integer promotion
// keeps for 16-bit values. T has to be unsigned, as in the callers here.
template <typename T> T swapBytes(T value) {
    T result = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        result = static_cast<T>((result << 8) | ((value >> (8 * i)) & 0xFF));
    }
    return result;
}

template <typename T> T toBig(T value) {
    return CommonFacility::IS_BIG_ENDIAN ? value : swapBytes(value);
}

template <typename T> T toLittle(T value) {
    return CommonFacility::IS_BIG_ENDIAN ? swapBytes(value) : value;
}

const char LOWER_DIGITS[] = "0123456789abcdef";
const char UPPER_DIGITS[] = "0123456789ABCDEF";

// An unknown character yields 0, the same as the digit '0', so a caller cannot tell the two apart.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

std::string printCapacity(const char* format, float value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof(text), format, static_cast<double>(value), unit);
    return text;
}

} // namespace

const bool CommonFacility::IS_BIG_ENDIAN = hostIsBigEndian();

bool CommonFacility::isBigEndian() { return IS_BIG_ENDIAN; }

void CommonFacility::reverse(void* bytes, uint16_t length) {
    uint8_t* p = static_cast<uint8_t*>(bytes);
    // j is one past the right-hand element, so a length of 0 never indexes below the array. With
    // length 5 the pairs 0/4 and 1/3 are swapped, then i = 2 and j = 3 end the loop with the
    // middle byte in place.
    for (uint16_t i = 0, j = length; i + 1 < j; ++i, --j) {
        const uint8_t t = p[i];
        p[i] = p[j - 1];
        p[j - 1] = t;
    }
}

uint16_t CommonFacility::hToBe16(uint16_t value) { return toBig(value); }
uint16_t CommonFacility::hToLe16(uint16_t value) { return toLittle(value); }
// Swapping is its own inverse, so reading from a byte order uses the same template as writing to
// it.
uint16_t CommonFacility::be16ToH(uint16_t value) { return toBig(value); }
uint16_t CommonFacility::le16ToH(uint16_t value) { return toLittle(value); }
uint32_t CommonFacility::hToBe32(uint32_t value) { return toBig(value); }
uint32_t CommonFacility::hToLe32(uint32_t value) { return toLittle(value); }
uint32_t CommonFacility::be32ToH(uint32_t value) { return toBig(value); }
uint32_t CommonFacility::le32ToH(uint32_t value) { return toLittle(value); }
uint64_t CommonFacility::hToBe64(uint64_t value) { return toBig(value); }
uint64_t CommonFacility::hToLe64(uint64_t value) { return toLittle(value); }
uint64_t CommonFacility::be64ToH(uint64_t value) { return toBig(value); }
uint64_t CommonFacility::le64ToH(uint64_t value) { return toLittle(value); }

std::string CommonFacility::toHexString(int64_t value) {
    // The magnitude is taken in unsigned arithmetic, so the most negative value has one too.
    const uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const uint32_t upper = static_cast<uint32_t>(magnitude >> 32);
    const uint32_t lower = static_cast<uint32_t>(magnitude);
    char text[24];
    // The upper half is printed only when it is not zero: -255 gives "-000000FF", and 4294967296
    // gives "0000000100000000".
    if (upper == 0) {
        std::snprintf(text, sizeof(text), "%s%08X", value < 0 ? "-" : "", lower);
    } else {
        std::snprintf(text, sizeof(text), "%s%08X%08X", value < 0 ? "-" : "", upper, lower);
    }
    return text;
}

std::string CommonFacility::toHexString(const void* data, uint32_t length) {
    return toHexString(data, length, false, "");
}

std::string CommonFacility::toHexString(const void* data, uint32_t length, bool upperCase,
                                        const std::string& separator) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const char* digits = upperCase ? UPPER_DIGITS : LOWER_DIGITS;
    std::string text;
    if (length == 0) {
        return text;
    }
    // Multiplying as size_t keeps a large length from wrapping in 32 bits where size_t is wider.
    // The sum counts one separator more than is written.
    text.reserve(static_cast<size_t>(length) * (2 + separator.size()));
    for (uint32_t i = 0; i < length; ++i) {
        // The separator goes in front of every byte but the first, so 0A FF with ":" becomes
        // "0A:FF".
        if (i > 0) {
            text += separator;
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

void CommonFacility::outputHex(std::ostream& stream, const void* data, uint32_t length,
                               bool upperCase, const std::string& separator,
                               uint32_t lineWidth) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const char* digits = upperCase ? UPPER_DIGITS : LOWER_DIGITS;
    // A width narrower than one item still prints one item per line.
    uint64_t perLine = lineWidth / (static_cast<uint64_t>(separator.size()) + 2);
    if (perLine == 0) {
        perLine = 1;
    }
    for (uint32_t i = 0; i < length; ++i) {
        stream << digits[bytes[i] >> 4] << digits[bytes[i] & 0x0F] << separator;
        // The second test ends a last line that is not full; as one condition the two cannot end
        // the same line twice. A length of 0 writes nothing at all.
        if ((i + 1) % perLine == 0 || i + 1 == length) {
            stream << std::endl;
        }
    }
}

// The caller provides at least hex.size() / 2 bytes. An odd last character is ignored: "1aF"
// writes the single byte 0x1A.
void CommonFacility::parseHexString(const std::string& hex, uint8_t* bytes) {
    for (std::string::size_type i = 0; i + 1 < hex.size(); i += 2) {
        bytes[i / 2] =
            static_cast<uint8_t>((hexDigitValue(hex[i]) << 4) | hexDigitValue(hex[i + 1]));
    }
}

// Shows at most two units and cuts off the rest: 1572864 bytes give "1Mib512Kib", 1023 bytes give
// "0Kib". Once there is a whole Gib, the Kib part is left out.
std::string CommonFacility::formatCapacity(uint64_t bytes) {
    const unsigned long long kib = bytes / 1024;
    const unsigned long long mib = kib / 1024;
    const unsigned long long gib = mib / 1024;
    char text[64];
    if (gib > 0) {
        std::snprintf(text, sizeof(text), "%lluGib%lluMib", gib, mib % 1024);
    } else if (mib % 1024 != 0) {
        std::snprintf(text, sizeof(text), "%lluMib%lluKib", mib % 1024, kib % 1024);
    } else {
        std::snprintf(text, sizeof(text), "%lluKib", kib % 1024);
    }
    return text;
}

std::string CommonFacility::formatCapacityToFloat(uint64_t bytes) {
    const float value = static_cast<float>(bytes);
    // The unit is chosen on the integer, so rounding in the float cannot shift it. Each upper
    // bound belongs to the smaller unit: 1048576 bytes print as "1024.00K", and 2560 as "2.50K".
    if (bytes <= 1024ULL) {
        return printCapacity("%.2f%s", value, "");
    }
    if (bytes <= 1048576ULL) {
        return printCapacity("%.2f%s", value / 1024.0f, "K");
    }
    if (bytes <= 1073741824ULL) {
        return printCapacity("%.2f%s", value / 1048576.0f, "M");
    }
    if (bytes <= 1099511627776ULL) {
        return printCapacity("%.2f%s", value / 1073741824.0f, "G");
    }
    return printCapacity("%.2f%s", value / 1099511627776.0f, "T");
}

// Only the low 32 bits count and they are shown as signed, so 0x80070005 prints as -2147024891.
std::string CommonFacility::formatErrorMessage(int64_t code) {
    char text[64];
    std::snprintf(text, sizeof(text), "ERROR WINDOWS CODE[%d]: unknown",
                  static_cast<int32_t>(static_cast<uint32_t>(code)));
    return text;
}

// The message is filled for each code, mapped or not. Everything but 2 and 183 becomes 14, and
// that includes 0.
int CommonFacility::mapWin32ErrorToErrno(int64_t code, std::string& message) {
    message = formatErrorMessage(code);
    switch (code) {
    case 2:
        return 2;
    case 183:
        return 17;
    default:
        return 14;
    }
}

// Builds the SID of the local administrators group and asks whether it is enabled in the caller's
// token. An account in that group that runs without elevation therefore gets false, and so does a
// failed query.
bool CommonFacility::runningAsSuperUser() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    const BOOL checked = CheckTokenMembership(nullptr, administrators, &member);
    // The SID was allocated by the system and is released here before the result is looked at, so
    // both outcomes free it.
    FreeSid(administrators);
    return checked && member == TRUE;
}

std::string CommonFacility::localTime() {
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Splits arguments by the table of declared options, where 0 means no value and 1 means the next
// argument is the value. With "-p" declared as 1, the input "prog -p 80 x" gives positional "prog"
// and "x" and the option "-p" = "80". The outputs are not cleared first, and after a failure they
// keep what was parsed up to then.
bool CommonFacility::parseCmdLineParameters(int argc, const char* const argv[],
                                            const std::map<std::string, int>& declared,
                                            std::vector<std::string>& positional,
                                            std::map<std::string, std::string>& options,
                                            std::string& error) {
    if (argc < 1) {
        return true;
    }
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto found = declared.find(argument);
        // An argument that starts with '-' but is not declared counts as positional and raises no
        // error.
        if (argument.empty() || argument[0] != '-' || found == declared.end()) {
            positional.push_back(argument);
            continue;
        }
        // An option that was in the map before the call also counts as repeated.
        if (options.count(argument) != 0) {
            error = "option '" + argument + "' repeated!";
            return false;
        }
        if (found->second == 0) {
            options[argument] = "";
        } else if (found->second == 1) {
            if (i + 1 >= argc) {
                error = "option '" + argument + "' invalid!";
                return false;
            }
            // Takes the next argument as it stands, even if it is itself a declared option, and
            // steps past it.
            options[argument] = argv[++i];
        } else {
            error = "option '" + argument + "' flags error!";
            return false;
        }
    }
    return true;
}

} // namespace common
} // namespace velto
