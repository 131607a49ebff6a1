// fuzz_found_check.cpp - the check of a written found file on any bytes: the file is
// written as a recovery writes it, taken by one run of checks held for the whole process
// (its recognisers' index built once) and judged; every answer names that file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "carve/found_check.h"

namespace {

found_check_run *run = nullptr;
std::string path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-found-" + std::to_string(getpid());
    run = new found_check_run();
    // The run ends as a recovery's does: its worker joined, the index let go.
    atexit([] {
        delete run;
        run = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (run == nullptr)
        LLVMFuzzerInitialize(nullptr, nullptr);
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
        perror("fuzz: the written file");
        abort();
    }
    run->add(path, size);
    for (const found_answer &a : run->finish())
        if (a.path != path || a.size != size)
            abort();
    remove(path.c_str());
    return 0;
}
