// media_case.h - crafted audio and video files for the recogniser tests: integers written
// into byte strings, the strings as the kit's bytes, and a record of a file in progress.
#pragma once

#include <cstdint>
#include <string>

#include "recognizer_kit.h"

namespace media_case {

inline std::string be32(uint64_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
    return s;
}

inline std::string le32(uint64_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

inline recognizer_kit::Bytes bytes(const std::string &s) { return recognizer_kit::Bytes(s.begin(), s.end()); }

// A case of a recogniser table: bytes that the format takes with the extension (nullptr:
// bytes that no format takes) and keeps at the size (0: the file is rejected), with after
// bytes of filler behind them.
inline recognizer_kit::Case crafted_case(const char *name, const file_hint_t *format, const std::string &s,
                                         const char *extension, int64_t size, size_t after = 65536) {
    return {.name = name, .bytes = bytes(s), .format = format, .accepted = extension != nullptr,
            .extension = extension != nullptr ? extension : "", .size = size, .after = after};
}

// A record of a file in progress of the format (or of none), with the search's blocks.
inline file_recovery_t current_of(const RecognizerIndex &index, const file_hint_t *hint) {
    file_recovery_t fr = index.in_progress(hint);
    fr.blocksize = 512;
    return fr;
}

// The kept size of the file whose header starts s, carved with one format enabled from
// between filler.
inline uint64_t carved_size(const file_hint_t *format, const std::string &s) {
    return recognizer_kit::carve(format, recognizer_kit::in_filler(bytes(s)), 512).size;
}

} // namespace media_case
