// fuzz_check_zip.cpp - the ZIP whole-file check on any bytes: it answers, reading only the
// copy's bytes, within its bounds.
#include "evidence/check_copy.h"
#include "copy_of.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fuzz_kit::copy_of(data, size);
    carve_check::copy_reader r(f, size);
    const char *reason = nullptr;
    carve_check::zip_whole(r, &reason);
    fclose(f);
    return 0;
}
