// PE, NE, DOS/COFF and ELF headers through the signature index; version resources, also
// ones whose lengths claim more than their data holds.
#include <gtest/gtest.h>

#include "recognizer_kit.h"
#include "formats/file_elf.h"
#include "formats/file_exe.h"

using namespace recognizer_kit;

namespace {

void put16(Bytes &b, size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

struct Section {
    uint32_t raw_at, raw_size;
    uint32_t relocs_at = 0;
    unsigned relocs = 0;
};

// A PE image of `total` bytes: e_lfanew 0x80, no optional header, then the sections; a
// string table of `strings` bytes (its length field) follows the symbols when it fits.
Bytes pe_image(unsigned characteristics, const std::vector<Section> &sections, size_t total,
               uint32_t symbols_at = 0, uint32_t symbols = 0, uint32_t strings = 0) {
    Bytes b(total, 0);
    const uint64_t strings_at = symbols_at + 18ull * symbols;
    if (strings_at + 4 <= total) {
        put32(b, strings_at, strings);
        for (uint64_t i = strings_at + 4; i < strings_at + strings && i < total; i++)
            b[i] = static_cast<uint8_t>('a' + i % 26);
    }
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 60, 0x80);
    b[0x80] = 'P';
    b[0x81] = 'E';
    put16(b, 0x84, 0x8664);
    put16(b, 0x86, static_cast<unsigned>(sections.size()));
    put32(b, 0x88, 1262304000);
    put32(b, 0x8C, symbols_at);
    put32(b, 0x90, symbols);
    put16(b, 0x96, characteristics);
    size_t sh = 0x98;
    for (const Section &s : sections) {
        memcpy(&b[sh], ".text", 5);
        put32(b, sh + 16, s.raw_size);
        put32(b, sh + 20, s.raw_at);
        put32(b, sh + 24, s.relocs_at);
        put16(b, sh + 32, s.relocs);
        sh += 40;
    }
    return b;
}

Bytes dos_coff(unsigned e_cblp) {
    Bytes b(0x600, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put16(b, 2, e_cblp);
    put16(b, 4, 3);
    put16(b, 12, 0xFFFF);
    b[0x420] = 0x4C;
    b[0x421] = 0x01;
    return b;
}

Bytes elf(uint8_t cls, uint8_t data, uint32_t version, uint64_t phoff, uint64_t shoff) {
    Bytes b(64, 0);
    const uint8_t id[] = {0x7F, 'E', 'L', 'F', cls, data, 1};
    memcpy(b.data(), id, sizeof(id));
    auto put = [&](size_t at, uint64_t v, int width) {
        for (int i = 0; i < width; i++)
            b[at + (data == 2 ? width - 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(20, version, 4);
    if (cls == 1) {
        put(28, phoff, 4);
        put(32, shoff, 4);
    } else {
        put(32, phoff, 8);
        put(40, shoff, 8);
    }
    return b;
}

Bytes ne_image() {
    Bytes b(0x100, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 60, 0x40);
    b[0x40] = 'N';
    b[0x41] = 'E';
    return b;
}

} // namespace

RECOGNIZER_SIGNATURES(exe_signatures) {
    return {
        {.name = "pe dll", .bytes = pe_image(0x2102, {{0x400, 0x1000}}, 0x1400),
         .format = &file_hint_exe, .extension = "dll", .size = 0x1400, .signature = {0, 2}},
        {.name = "elf32", .bytes = elf(1, 1, 1, 0x34, 0x200), .format = &file_hint_elf,
         .min_filesize = 0x200, .signature = {0, 5}},
        {.name = "elf64", .bytes = elf(2, 1, 1, 0x40, 0x300), .format = &file_hint_elf,
         .min_filesize = 0x300, .signature = {0, 5}},
    };
}

TEST(Exe, Headers) {
    run_cases({
        {.name = "only 0x0100 is refused", .bytes = pe_image(0x0100, {{0x400, 0x1000}}, 0x1400),
         .format = &file_hint_exe, .accepted = false},
        {.name = "exe, odd raw size ignored",
         .bytes = pe_image(0x0002, {{0x400, 0x1001}, {0x200, 0x200}}, 0x1400),
         .format = &file_hint_exe, .extension = "exe", .size = 0x400},
        {.name = "relocations count",
         .bytes = pe_image(0x0002, {{0x200, 0x200, 0x600, 3}}, 0x800), .format = &file_hint_exe,
         .size = 0x61E},
        {.name = "65536 symbols ignored",
         .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x1000, 0x800, 65536),
         .format = &file_hint_exe, .size = 0x400},
        {.name = "one symbol", .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x1000, 0x800, 1),
         .format = &file_hint_exe, .size = 0x812},
        // The string table after the symbols counts, its length field included.
        {.name = "strings after the symbols",
         .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x1000, 0x800, 1, 0x31),
         .format = &file_hint_exe, .size = 0x812 + 0x31},
        {.name = "empty string table", .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x1000, 0x800, 1, 4),
         .format = &file_hint_exe, .size = 0x816},
        {.name = "string table length below 4",
         .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x1000, 0x800, 1, 3),
         .format = &file_hint_exe, .size = 0x812},
        // Symbols past the header block: the length is read when the data reaches it, also
        // when the field straddles two blocks.
        {.name = "strings past the header block",
         .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x12000, 0x10800, 2, 0x1234),
         .format = &file_hint_exe, .size = 0x10824 + 0x1234},
        {.name = "length field across blocks",
         .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x12000, 0x109FE - 3 * 18, 3, 0x100),
         .format = &file_hint_exe, .size = 0x109FE + 0x100},
        // A string table longer than the data carved leaves the image cut: not kept.
        {.name = "string table past the data",
         .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x1000, 0x800, 1, 0x7FFFFFF0u),
         .format = &file_hint_exe, .size = 0, .after = 0x1000},
        {.name = "symbol table end past 4 GiB",
         .bytes = pe_image(0x0002, {{0x200, 0x200}}, 0x1000, 0xFFFFFFF0u, 2),
         .format = &file_hint_exe, .size = 0},
        {.name = "ne", .bytes = ne_image(), .format = &file_hint_exe, .extension = "exe"},
        {.name = "dos with coff", .bytes = dos_coff(0x20), .format = &file_hint_exe,
         .extension = "exe"},
        {.name = "dos, e_cblp 513", .bytes = dos_coff(513), .format = &file_hint_exe,
         .accepted = false},
        {.name = "elf64 big-endian", .bytes = elf(2, 2, 1, 0x40, 0x1000), .format = &file_hint_elf,
         .min_filesize = 0x1000},
        {.name = "elf version 2", .bytes = elf(1, 1, 2, 0x34, 0x200), .format = &file_hint_elf,
         .accepted = false},
        {.name = "elf data byte 3", .bytes = elf(1, 3, 1, 0x34, 0x200), .format = &file_hint_elf,
         .accepted = false},
    });
}

namespace {

Bytes utf16(const std::string &s, bool terminated = true) {
    Bytes b;
    for (char c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    if (terminated) {
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

void pad4(Bytes &b) {
    while (b.size() % 4 != 0)
        b.push_back(0);
}

// A version block: lengths, type 1, key, value, children, each aligned to 4.
Bytes block(const std::string &key, unsigned value_length, const Bytes &value,
            const std::vector<Bytes> &children = {}) {
    Bytes b(6, 0);
    const Bytes k = utf16(key);
    b.insert(b.end(), k.begin(), k.end());
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    pad4(b);
    for (const Bytes &c : children)
        b.insert(b.end(), c.begin(), c.end());
    put16(b, 0, static_cast<unsigned>(b.size()));
    put16(b, 2, value_length);
    put16(b, 4, 1);
    return b;
}

Bytes string_entry(const std::string &key, const std::string &value) {
    return block(key, value.empty() ? 0 : static_cast<unsigned>(value.size() + 1),
                 value.empty() ? Bytes{} : utf16(value));
}

Bytes version_info(const std::vector<Bytes> &strings) {
    const Bytes table = block("040904B0", 0, {}, strings);
    const Bytes sfi = block("StringFileInfo", 0, {}, {table});
    return block("VS_VERSION_INFO", 52, Bytes(52, 0), {sfi});
}

int search(const Bytes &data, const std::string &needle, bool terminated) {
    file_recovery_t r = idle_record();
    const Bytes n = utf16(needle, terminated);
    // An exactly sized heap copy, so that any read past the data is caught.
    std::vector<unsigned char> copy(data.begin(), data.end());
    return PEVersion_aux(&r, copy.data(), static_cast<unsigned>(copy.size()), n.data(),
                         static_cast<unsigned>(n.size()), 0);
}

} // namespace

TEST(Exe, VersionResource) {
    const Bytes named = version_info({string_entry("CompanyName", "Maker"),
                                      string_entry("OriginalFilename", "tool.dll"),
                                      string_entry("InternalName", "tool")});
    EXPECT_EQ(search(named, "OriginalFilename", true), 0);
    EXPECT_EQ(search(named, "InternalName", false), 0);
    EXPECT_EQ(search(named, "ProductName", true), -1);

    // An empty OriginalFilename is passed over, so the InternalName search decides.
    const Bytes empty = version_info({string_entry("OriginalFilename", ""),
                                      string_entry("InternalName", "tool")});
    EXPECT_EQ(search(empty, "OriginalFilename", true), -1);
    EXPECT_EQ(search(empty, "InternalName", false), 0);
}

TEST(Exe, HostileVersionResourceStaysInsideItsData) {
    Bytes v = version_info({string_entry("CompanyName", "Maker")});
    // The string block claims far more than the data holds, and the last text has no end.
    const size_t sfi = 92;
    put16(v, sfi, 0xFFF0);
    for (size_t i = v.size() - 16; i < v.size(); i++)
        v[i] = 'A';
    for (size_t cut = sfi; cut <= v.size(); cut++) {
        const Bytes part(v.begin(), v.begin() + static_cast<long>(cut));
        EXPECT_EQ(search(part, "OriginalFilename", true), -1) << cut;
    }
    // Blocks whose lengths do not advance end the walk.
    Bytes stuck(64, 0);
    put16(stuck, 2, 0xFFFF);
    put16(stuck, 0, 0xFFFD);
    EXPECT_EQ(search(stuck, "OriginalFilename", true), -1);
}

TEST(Exe, ResourceWalkOfHostileDirectories) {
    // A resource section whose directories point at themselves and past the file: the walk
    // ends at its third level and on failed reads.
    Bytes rsrc(0x40, 0);
    put16(rsrc, 14, 2);
    put32(rsrc, 16, 16);
    put32(rsrc, 20, 0x80000000u); // the version type, its subdirectory being this one
    put32(rsrc, 24, 16);
    put32(rsrc, 28, 0x7FFFFFF0u); // a data entry far past the end
    Bytes section(40, 0);
    put32(section, 12, 0x1000);
    put32(section, 16, 0x200);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(rsrc.data(), 1, rsrc.size(), f), rsrc.size());
    file_recovery_t r = idle_record();
    file_exe_ressource(f, 0, 0, 0, 0, section.data(), 1, &r);
    EXPECT_STREQ(r.filename, "");
    fclose(f);
}
