#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace velto {
namespace common {

// General helpers: byte order, hexadecimal and capacity texts, Windows error
// texts, the administrator test, the local time and a command-line splitter.
class CommonFacility {
public:
    static const bool IS_BIG_ENDIAN;

    static bool isBigEndian();
    static void reverse(void* bytes, uint16_t length);

    static uint16_t hToBe16(uint16_t value);
    static uint16_t hToLe16(uint16_t value);
    static uint16_t be16ToH(uint16_t value);
    static uint16_t le16ToH(uint16_t value);
    static uint32_t hToBe32(uint32_t value);
    static uint32_t hToLe32(uint32_t value);
    static uint32_t be32ToH(uint32_t value);
    static uint32_t le32ToH(uint32_t value);
    static uint64_t hToBe64(uint64_t value);
    static uint64_t hToLe64(uint64_t value);
    static uint64_t be64ToH(uint64_t value);
    static uint64_t le64ToH(uint64_t value);

    // Upper-case hexadecimal of the magnitude, "-" in front when negative; 8 or 16 digits.
    static std::string toHexString(int64_t value);
    // Two lower-case digits per byte, no separators.
    static std::string toHexString(const void* data, uint32_t length);
    static std::string toHexString(const void* data, uint32_t length, bool upperCase,
                                   const std::string& separator);
    // Every byte followed by the separator; a line ends after every
    // lineWidth / (separator length + 2) bytes (at least one) and after the last.
    static void outputHex(std::ostream& stream, const void* data, uint32_t length, bool upperCase,
                          const std::string& separator, uint32_t lineWidth);
    // One byte per whole pair of characters; a character that is no hexadecimal digit counts as 0.
    static void parseHexString(const std::string& hex, uint8_t* bytes);

    static std::string formatCapacity(uint64_t bytes);
    static std::string formatCapacityToFloat(uint64_t bytes);

    static std::string formatErrorMessage(int64_t code);
    static int mapWin32ErrorToErrno(int64_t code, std::string& message);
    static bool runningAsSuperUser();

    // "%Y-%m-%d %H:%M:%S" of the current local time.
    static std::string localTime();

    static bool parseCmdLineParameters(int argc, const char* const argv[],
                                       const std::map<std::string, int>& declared,
                                       std::vector<std::string>& positional,
                                       std::map<std::string, std::string>& options,
                                       std::string& error);
};

} // namespace common
} // namespace velto
