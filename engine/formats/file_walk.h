// file_walk.h - record walks inside a data check's window.  The window holds the previous
// block and the current one (buffer_size bytes, half each); file_size counts the bytes
// before the current block, so file offset pos lies at window index pos + half - file_size.
#pragma once

#include <cstdint>

#include "formats/file_bytes.h"

// True, with the window index of pos in *index, when a record starting at pos is to be
// read in this call: it starts at or after the previous block and its first need + 1
// bytes lie before the window's end.  Offsets from the data beyond 2^63 never are.
static inline bool fw_record_in_window(const uint64_t pos, const uint64_t file_size, const uint64_t half,
                                       const uint64_t need, uint64_t *index) {
    if (pos >= FB_OFFSET_LIMIT || pos + half < file_size || pos + need >= file_size + half)
        return false;
    *index = pos + half - file_size;
    return true;
}
