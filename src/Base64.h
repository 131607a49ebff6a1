#pragma once

#include <cstdint>
#include <string>

namespace velto {
namespace common {

// Standard Base64 (RFC 4648, padded) with a decoder that resumes where a
// full output buffer stopped it.
class Base64 {
public:
    static const int RESULT_OK;
    static const int RESULT_CONTINUE;
    static const int RESULT_ERROR;

    static std::string encode(const void* data, uint32_t length);
    // Decodes from `position` into `output`; on return `position` is just after
    // the last group written and `outputLength` counts the bytes written.
    static int decode(const std::string& text, uint32_t& position, void* output,
                      uint32_t outputSize, uint32_t& outputLength);
};

} // namespace common
} // namespace velto
