// Where a PE's structure places its end, on programs that binutils writes here (EFI
// applications): a smaller program followed by a larger one's tail ends before its size;
// the program whole, with a little slack, with an installer's archive appended, or with a
// certificate table past its sections does not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "evidence/structure_end.h"
#include "formats/recognizer_kit.h"

namespace structure_end_pe_test {

using recognizer_kit::Bytes;

size_t read_memory(void *context, const uint64_t offset, unsigned char *buffer, const size_t length) {
    const Bytes &b = *static_cast<const Bytes *>(context);
    if (offset >= b.size())
        return 0;
    const size_t n = std::min<uint64_t>(length, b.size() - offset);
    memcpy(buffer, b.data() + offset, n);
    return n;
}

structure_end end_of(const char *name, const Bytes &b) {
    const structure_reader r{const_cast<Bytes *>(&b), read_memory};
    return structure_end_of(name, r, b.size());
}

bool ends_before(const char *name, const Bytes &b) {
    const structure_reader r{const_cast<Bytes *>(&b), read_memory};
    std::string why;
    return structure_ends_before(name, r, b.size(), &why);
}

// An EFI application of about words * 4 bytes of data, compiled by gcc and linked by GNU
// ld as a PE32+ (stripped: without its COFF symbols).
Bytes program(const std::string &dir, const std::string &name, const int words, const bool stripped = false) {
    const std::string script = "set -e; mkdir -p '" + dir + "'; cd '" + dir + "'; printf 'int data[" +
                               std::to_string(words) + "]={1,2,3};\\nint efi_main(void){return data[2];}\\n' > " +
                               name + ".c; gcc -c -O2 -fno-stack-protector -fno-asynchronous-unwind-tables -fno-ident -o " +
                               name + ".o " + name + ".c; ld -m i386pep --subsystem 10 -e efi_main " +
                               (stripped ? "-s " : "") + "-o " + name + ".efi " + name + ".o; zip -q -j " + name +
                               ".zip " + name + ".c";
    const std::string path = dir + ".sh";
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    EXPECT_EQ(std::system(("bash '" + path + "'").c_str()), 0) << script;
    unlink(path.c_str());
    return recognizer_kit::read_file(dir + "/" + name + ".efi");
}

TEST(StructureEndPe, ASmallerProgramOverALargerOneEndsBefore) {
    const std::string dir = ::testing::TempDir() + "/structure-pe-" + std::to_string(getpid());
    const Bytes small = program(dir, "small", 3000), large = program(dir, "large", 60000, true);
    ASSERT_GT(small.size(), 10000u);
    ASSERT_GT(large.size(), small.size() + 100000);
    ASSERT_EQ(small[0], 'M');

    const structure_end whole = end_of("BOOTX64.EFI", small);
    ASSERT_TRUE(whole.known);
    EXPECT_EQ(whole.end, small.size());
    EXPECT_EQ(end_of("large.exe", large).end, large.size()); // its sections, no symbols

    Bytes over = small;
    over.insert(over.end(), large.begin() + (long)small.size(), large.end());
    Bytes slack = small;
    slack.resize(small.size() + 4096, 0);
    Bytes installer = small;
    const Bytes zip = recognizer_kit::read_file(dir + "/small.zip");
    installer.insert(installer.end(), zip.begin(), zip.end());
    installer.resize(installer.size() + 8192, 0x33);
    const Bytes cut(small.begin(), small.begin() + (long)small.size() / 2);
    const struct {
        const char *name;
        const Bytes &bytes;
        bool before;
    } cases[] = {
        {"small.efi", small, false},         {"small.exe", over, true},     {"SMALL.DLL", over, true},
        {"small.txt", over, false},          {"small.exe", slack, false},   {"setup.exe", installer, false},
        {"small.exe", cut, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ends_before(c.name, c.bytes), c.before) << c.name << " of " << c.bytes.size();

    // A certificate table past the sections (data directory 4, a file offset) holds the
    // bytes it covers.
    Bytes signed_program = over;
    uint32_t pe = 0;
    memcpy(&pe, small.data() + 0x3C, 4);
    const uint64_t opt = pe + 24;
    const bool wide = small[opt] == 0x0B && small[opt + 1] == 0x02;
    const uint64_t certificate = opt + (wide ? 112 : 96) + 32;
    const uint32_t at = (uint32_t)small.size(), length = (uint32_t)(over.size() - small.size());
    memcpy(signed_program.data() + certificate, &at, 4);
    memcpy(signed_program.data() + certificate + 4, &length, 4);
    EXPECT_FALSE(ends_before("signed.exe", signed_program));
    EXPECT_EQ(end_of("signed.exe", signed_program).end, over.size());
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(StructureEndPe, RandomHeadersNeverFault) {
    // Random bytes after "MZ", with e_lfanew and the section count inside or past the file.
    std::mt19937 random(52);
    for (int round = 0; round < 2000; round++) {
        Bytes b(64 + random() % 3000);
        for (unsigned char &c : b)
            c = (unsigned char)random();
        b[0] = 'M', b[1] = 'Z';
        const uint32_t pe = (uint32_t)(round % 2 == 0 ? 64 + random() % 64 : random());
        memcpy(b.data() + 0x3C, &pe, 4);
        if (pe + 26 < b.size()) {
            memcpy(b.data() + pe, "PE\0\0", 4);
            b[pe + 24] = 0x0B, b[pe + 25] = (unsigned char)(round % 4 < 2 ? 1 : 2);
        }
        const structure_end e = end_of("a.exe", b);
        if (e.known) {
            EXPECT_GE(e.end, 64u);
        }
    }
}

} // namespace structure_end_pe_test
