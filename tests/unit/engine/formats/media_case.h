// media_case.h - crafted audio and video files for the recogniser tests: integers written
// into byte strings, and one found file run through the kit as the search runs it (the
// header lookup, the data check in 512-byte blocks, the file check, the minimum size).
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

// A record of a file in progress of the format (or of none), with the search's blocks.
inline file_recovery_t current_of(const RecognizerIndex &index, const file_hint_t *hint) {
    file_recovery_t fr = index.in_progress(hint);
    fr.blocksize = 512;
    return fr;
}

struct Outcome {
    const file_hint_t *hint = nullptr; // nullptr: no header check accepted
    std::string extension;
    uint64_t min_filesize = 0;
    uint64_t size = 0; // 0: rejected
};

inline Outcome carve(const RecognizerIndex &index, const std::string &bytes, const file_recovery_t *current = nullptr) {
    Outcome out;
    const file_recovery_t idle = current_of(index, nullptr);
    file_recovery_t fresh{};
    out.hint = index.header(bytes, 0, fresh, current != nullptr ? current : &idle);
    if (out.hint == nullptr)
        return out;
    out.extension = fresh.extension;
    out.min_filesize = fresh.min_filesize;
    const uint64_t carved = run_data_check(fresh, bytes);
    out.size = run_file_check(fresh, bytes.substr(0, carved));
    if (out.size < fresh.min_filesize)
        out.size = 0;
    return out;
}

} // namespace media_case
