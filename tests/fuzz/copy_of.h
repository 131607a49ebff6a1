// copy_of.h - what the fuzz targets of the whole-file checks share: the input as the copy
// of a candidate, in a nameless temporary file, as the checks read one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz_kit {

// The input's bytes in a temporary file, read from its start; the process ends when none
// can be made, which no input may cause.
inline FILE *copy_of(const uint8_t *data, const size_t size) {
    FILE *f = tmpfile();
    if (f == nullptr || fwrite(data, 1, size, f) != size || fflush(f) != 0) {
        perror("fuzz: temporary copy");
        abort();
    }
    rewind(f);
    return f;
}

} // namespace fuzz_kit
