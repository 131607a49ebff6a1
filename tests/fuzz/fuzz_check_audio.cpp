// fuzz_check_audio.cpp - the Ogg, FLAC and MP3 whole-file checks on any bytes: each answers,
// reading only the copy's bytes, within its bounds.
#include "evidence/check_copy.h"
#include "copy_of.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fuzz_kit::copy_of(data, size);
    for (auto check : {&carve_check::ogg_whole, &carve_check::flac_whole, &carve_check::mp3_whole}) {
        carve_check::copy_reader r(f, size);
        const char *reason = nullptr;
        check(r, &reason);
    }
    fclose(f);
    return 0;
}
