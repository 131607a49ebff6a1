// fuzz_check_jpeg.cpp - the JPEG whole-file check on any bytes: the decode of the copy and
// the walk of its segments and scans, each answering and within its bounds.
#include <string>

#include "evidence/check_copy.h"
#include "evidence/check_jpeg.h"
#include "copy_of.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fuzz_kit::copy_of(data, size);
    std::string why;
    carve_check::decode_copy(f, size, why);
    carve_check::copy_reader r(f, size);
    const char *reason = nullptr;
    carve_check::jpeg_whole(r, &reason);
    fclose(f);
    return 0;
}
