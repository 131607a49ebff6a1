// OLE2 compound files: the header check's validation and extension choice, the size from
// the FAT, and the names taken from the content, over compound files made by a small
// writer here (the real search over files of the gsf tool is in test_documents_search).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (gcc ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

#include "carve/file_list.h"
#include "formats/file_doc.h"
#include "recognizer_kit.h"

using namespace recognizer_kit;

// The bytes allocated on this thread while counting: the global allocation functions are
// replaced here (for the whole test program; they only add up sizes), and under the
// address sanitizer, which owns them, its allocation hook counts instead.
namespace {
thread_local bool alloc_counting = false;
thread_local uint64_t alloc_counted = 0;
void alloc_count(const size_t n) {
    if (alloc_counting)
        alloc_counted += n;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {
void count_malloc_hook(const volatile void *, size_t n) { alloc_count(n); }
void count_free_hook(const volatile void *) {}
const int alloc_hooks_installed = __sanitizer_install_malloc_and_free_hooks(&count_malloc_hook, &count_free_hook);
} // namespace
#else
namespace {
void *acquire(const size_t n) noexcept {
    alloc_count(n);
    return malloc(n != 0 ? n : 1);
}
// Out of line, so that no call site sees free() meet a pointer from operator new.
__attribute__((noinline)) void release(void *p) noexcept { free(p); }
} // namespace
void *operator new(size_t n) {
    if (void *p = acquire(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return acquire(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return acquire(n); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, size_t) noexcept { release(p); }
void operator delete[](void *p, size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }
#endif

namespace {

// The bytes f allocates on this thread.
template <typename F> uint64_t bytes_allocated_by(F f) {
    alloc_counted = 0;
    alloc_counting = true;
    f();
    alloc_counting = false;
    return alloc_counted;
}

void put16(std::string &b, size_t at, uint32_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2, '\0');
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string &b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
std::string le32(uint32_t v) {
    std::string b;
    put32(b, 0, v);
    return b;
}
std::string utf16(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        out.push_back(static_cast<char>(c));
        out.push_back('\0');
    }
    return out;
}
std::string pattern(size_t n, unsigned seed) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<char>(seed >> 16);
    }
    return b;
}

struct OleStream {
    std::string name;
    std::string data;
};

// A compound file: streams of 4096 bytes or more in whole sectors, one after another,
// shorter ones in the mini stream; the directory lists the root then the streams in order.
struct OleFile {
    std::string bytes;
    uint32_t sector_size = 0;
    uint32_t fat_sectors = 0;
    uint32_t dir_sector = 0; // first directory sector
    uint32_t minifat_sector = 0xFFFFFFFE;
    uint64_t at(uint32_t sector) const { return (static_cast<uint64_t>(sector) + 1) * sector_size; }
    void fat(uint32_t entry, uint32_t value) { put32(bytes, at(0) + 4 * entry, value); }
    // Byte offset of directory entry k (0 = root) when the directory is one chain in order.
    uint64_t entry(uint32_t k) const { return at(dir_sector + k / (sector_size / 128)) + (k % (sector_size / 128)) * 128; }
};

OleFile ole_build(const std::vector<OleStream> &streams, unsigned shift = 9) {
    OleFile f;
    const uint32_t ss = 1u << shift;
    f.sector_size = ss;
    const uint32_t per_dir = ss / 128;
    const uint32_t dir_sectors = (static_cast<uint32_t>(streams.size()) + 1 + per_dir - 1) / per_dir;
    std::string ministream;
    std::vector<uint32_t> minifat;
    std::vector<uint32_t> start(streams.size()), big_sectors(streams.size(), 0);
    uint32_t big_total = 0;
    for (size_t i = 0; i < streams.size(); i++) {
        const uint32_t size = static_cast<uint32_t>(streams[i].data.size());
        if (size >= 4096) {
            big_sectors[i] = (size + ss - 1) / ss;
            big_total += big_sectors[i];
        } else if (size > 0) {
            const uint32_t n = (size + 63) / 64;
            start[i] = static_cast<uint32_t>(minifat.size());
            for (uint32_t k = 0; k < n; k++)
                minifat.push_back(k + 1 < n ? start[i] + k + 1 : 0xFFFFFFFE);
            std::string d = streams[i].data;
            d.resize(n * 64, '\0');
            ministream += d;
        }
    }
    const uint32_t minifat_sectors = static_cast<uint32_t>((minifat.size() * 4 + ss - 1) / ss);
    const uint32_t mini_sectors = static_cast<uint32_t>((ministream.size() + ss - 1) / ss);
    uint32_t fat_sectors = 1;
    while (fat_sectors * (ss / 4) < fat_sectors + dir_sectors + minifat_sectors + mini_sectors + big_total)
        fat_sectors++;
    f.fat_sectors = fat_sectors;
    const uint32_t total = fat_sectors + dir_sectors + minifat_sectors + mini_sectors + big_total;
    std::vector<uint32_t> fat(fat_sectors * (ss / 4), 0xFFFFFFFF);
    uint32_t next = 0;
    auto chain = [&](uint32_t n) {
        const uint32_t first = next;
        for (uint32_t k = 0; k < n; k++)
            fat[first + k] = k + 1 < n ? first + k + 1 : 0xFFFFFFFE;
        next += n;
        return first;
    };
    for (uint32_t k = 0; k < fat_sectors; k++)
        fat[next++] = 0xFFFFFFFD;
    f.dir_sector = chain(dir_sectors);
    const uint32_t minifat_start = minifat_sectors ? chain(minifat_sectors) : 0xFFFFFFFE;
    f.minifat_sector = minifat_start;
    const uint32_t mini_start = mini_sectors ? chain(mini_sectors) : 0xFFFFFFFE;
    for (size_t i = 0; i < streams.size(); i++)
        if (big_sectors[i] != 0)
            start[i] = chain(big_sectors[i]);

    std::string &b = f.bytes;
    b.assign(static_cast<size_t>(total + 1) * ss, '\0');
    const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    memcpy(&b[0], magic, 8);
    put16(b, 24, 0x3E);
    put16(b, 26, shift == 9 ? 3 : 4);
    put16(b, 28, 0xFFFE);
    put16(b, 30, shift);
    put16(b, 32, 6);
    put32(b, 40, shift == 9 ? 0 : dir_sectors);
    put32(b, 44, fat_sectors);
    put32(b, 48, f.dir_sector);
    put32(b, 56, 4096);
    put32(b, 60, minifat_start);
    put32(b, 64, minifat_sectors);
    put32(b, 68, 0xFFFFFFFE);
    for (uint32_t k = 0; k < 109; k++)
        put32(b, 76 + 4 * k, k < fat_sectors ? k : 0xFFFFFFFF);
    for (size_t k = 0; k < fat.size(); k++)
        put32(b, f.at(0) + 4 * k, fat[k]);
    auto write_entry = [&](uint32_t k, const std::string &name, uint8_t type, uint32_t first, uint32_t size) {
        const uint64_t e = f.entry(k);
        const std::string n = utf16(name);
        memcpy(&b[e], n.data(), n.size());
        put16(b, e + 64, static_cast<uint32_t>(n.size() + 2));
        b[e + 66] = static_cast<char>(type);
        b[e + 67] = 1;
        put32(b, e + 68, 0xFFFFFFFF);
        put32(b, e + 72, k != 0 && k < streams.size() ? k + 1 : 0xFFFFFFFF);
        put32(b, e + 76, k == 0 && !streams.empty() ? 1 : 0xFFFFFFFF);
        put32(b, e + 116, first);
        put32(b, e + 120, size);
    };
    write_entry(0, "Root Entry", 5, mini_start, static_cast<uint32_t>(ministream.size()));
    for (size_t i = 0; i < streams.size(); i++)
        write_entry(static_cast<uint32_t>(i + 1), streams[i].name, 2, streams[i].data.empty() ? 0 : start[i],
                    static_cast<uint32_t>(streams[i].data.size()));
    for (size_t k = 0; k < minifat.size(); k++)
        put32(b, f.at(minifat_start) + 4 * k, minifat[k]);
    if (!ministream.empty())
        memcpy(&b[f.at(mini_start)], ministream.data(), ministream.size());
    for (size_t i = 0; i < streams.size(); i++)
        if (big_sectors[i] != 0)
            memcpy(&b[f.at(start[i])], streams[i].data.data(), streams[i].data.size());
    return f;
}

// A summary property set of one section: (identifier, type 30 or 31, text).
struct Property {
    uint32_t id, type;
    std::string text;
};
std::string summary(const std::vector<Property> &props) {
    std::string table, body;
    uint32_t offset = 8 + 8 * static_cast<uint32_t>(props.size());
    for (const Property &p : props) {
        std::string prop = le32(p.type);
        if (p.type == 30)
            prop += le32(static_cast<uint32_t>(p.text.size() + 1)) + p.text + std::string(1, '\0');
        else
            prop += le32(static_cast<uint32_t>(p.text.size() + 1)) + utf16(p.text) + std::string(2, '\0');
        prop.resize((prop.size() + 3) / 4 * 4, '\0');
        table += le32(p.id) + le32(offset);
        body += prop;
        offset += static_cast<uint32_t>(prop.size());
    }
    std::string s(48, '\0');
    s[0] = '\xFE';
    s[1] = '\xFF';
    put32(s, 24, 1);
    put32(s, 44, 48);
    return s + le32(8 + static_cast<uint32_t>(table.size() + body.size())) + le32(static_cast<uint32_t>(props.size())) +
           table + body;
}

// WordDocument and its table stream: the text at 2048 of WordDocument, 8-bit or UTF-16,
// described by the one piece of the Clx at 512 of the table stream.
std::vector<OleStream> word_streams(const std::string &text, bool unicode, bool table1 = false) {
    std::string word = pattern(8192, 7);
    put16(word, 0, 0xA5EC);
    word[11] = table1 ? 0x02 : 0x00;
    put32(word, 418, 512);
    put32(word, 422, 21);
    word.replace(2048, 64, std::string(64, '\0'));
    word.replace(2048, text.size(), text);
    std::string table = pattern(4608, 11);
    const uint32_t fc = unicode ? 2048 : (0x40000000u | 4096u);
    std::string clx = std::string(1, '\x02') + le32(16) + le32(0) + le32(static_cast<uint32_t>(text.size())) +
                      std::string(2, '\0') + le32(fc) + std::string(2, '\0');
    table.replace(512, clx.size(), clx);
    return {{"WordDocument", word}, {table1 ? "1Table" : "0Table", table}};
}

// A PowerPoint Document stream: a document container holding a slide list whose text atom
// holds text (UTF-16).
std::string powerpoint_stream(const std::string &text16) {
    auto record = [](uint16_t ver_instance, uint16_t type, const std::string &data) {
        std::string r;
        put16(r, 0, ver_instance);
        put16(r, 2, type);
        put32(r, 4, static_cast<uint32_t>(data.size()));
        return r + data;
    };
    const std::string atoms = record(0x0000, 4001, std::string(8, 'x')) + record(0x0000, 4000, text16);
    std::string s = record(0x000F, 1000, record(0x0000, 1001, std::string(40, '\0')) + record(0x000F, 4080, atoms));
    s.resize(4096, '\0');
    return s;
}

struct Named {
    std::string name;
    std::string extension;
    uint64_t size;
};

// The file check, then the naming, over a temporary stream with the carved bytes, the
// recorded name .0/f0000001.<extension>.
Named check_and_name(const std::string &carved, const char *extension) {
    file_recovery_t fr{};
    reset_file_recovery(&fr);
    fr.extension = extension;
    snprintf(fr.filename, sizeof(fr.filename), ".0/f0000001.%s", extension);
    fr.handle = tmpfile();
    fwrite(carved.data(), 1, carved.size(), fr.handle);
    fflush(fr.handle);
    fr.file_size = carved.size();
    file_check_doc(&fr);
    if (fr.file_size != 0)
        file_rename_doc(&fr);
    fclose(fr.handle);
    return {fr.filename, fr.extension != nullptr ? fr.extension : "", fr.file_size};
}

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

} // namespace

RECOGNIZER_SIGNATURES(doc_signatures) {
    const std::string doc = ole_build({{"WordDocument", pattern(5000, 1)}}).bytes;
    return {{.name = "doc", .bytes = bytes_of(doc), .format = &file_hint_doc, .size = static_cast<int64_t>(doc.size()),
             .signature = {0, 8}}};
}

namespace {

TEST(Ole2, HeaderFieldsAreValidated) {
    const std::string good = ole_build({{"WordDocument", pattern(5000, 1)}}).bytes;
    const std::string v4 = ole_build({{"WordDocument", pattern(5000, 1)}}, 12).bytes;
    struct Row {
        const char *what;
        const std::string &base;
        std::vector<std::pair<size_t, uint32_t>> put32s; // offset, value
        std::vector<std::pair<size_t, uint32_t>> put16s;
        bool accepted;
    } rows[] = {
        {"version 3", good, {}, {}, true},
        {"version 4", v4, {}, {}, true},
        {"version 3 with directory sectors counted", good, {{40, 1}}, {}, false},
        {"version 4 without directory sectors counted", v4, {{40, 0}}, {}, false},
        {"version 3 with 4096-byte sectors", good, {}, {{30, 12}}, false},
        {"version 5", good, {}, {{26, 5}}, false},
        {"byte order", good, {}, {{28, 0xFEFF}}, false},
        {"mini sector shift 7", good, {}, {{32, 7}}, false},
        {"reserved", good, {}, {{34, 1}}, false},
        {"reserved1", good, {{36, 1}}, {}, false},
        {"no FAT sector", good, {{44, 0}}, {}, false},
        {"51 DIFAT sectors", good, {{72, 51}}, {}, false},
        {"110 FAT sectors without DIFAT", good, {{44, 110}}, {}, false},
        {"109 FAT sectors without DIFAT", good, {{44, 109}}, {}, true},
        {"50 DIFAT sectors, largest FAT count", good, {{72, 50}, {44, 50 * 511 + 109}}, {}, true},
        {"50 DIFAT sectors, one FAT sector more", good, {{72, 50}, {44, 50 * 511 + 110}}, {}, false},
    };
    std::vector<Case> cases;
    for (const Row &r : rows) {
        std::string b = r.base;
        for (const auto &[at, value] : r.put32s)
            put32(b, at, value);
        for (const auto &[at, value] : r.put16s)
            put16(b, at, value);
        // The FAT claims that the DIFAT cannot supply are refused by the file check.
        const bool whole = r.accepted && r.put32s.empty();
        cases.push_back({.name = r.what, .bytes = bytes_of(b), .format = &file_hint_doc, .accepted = r.accepted,
                         .size = whole ? static_cast<int64_t>(b.size()) : (r.accepted ? 0 : UNCHECKED),
                         .min_filesize = 0});
    }
    run_cases(cases);
    const RecognizerIndex index{&file_hint_doc};
    file_recovery_t fresh{};
    ASSERT_EQ(index.header(good, 0, fresh), &file_hint_doc);
    EXPECT_EQ(fresh.file_check, &file_check_doc);
    EXPECT_EQ(fresh.file_rename, &file_rename_doc);
}

TEST(Ole2, ExtensionFromTheDirectory) {
    const std::string big = pattern(5000, 2);
    const std::string small = pattern(100, 3);
    struct Row {
        const char *what;
        std::vector<OleStream> streams;
        const char *extension;
    } rows[] = {
        {"Word", {{"WordDocument", big}, {"1Table", big}}, "doc"},
        {"workbook alone", {{"Workbook", big}}, "xls"},
        {"workbook then a later match in the sector", {{"Workbook", big}, {"WksSSWorkBook", small}}, "xlr"},
        {"thumbnail cache", {{"1", big}, {"Catalog", small}}, "db"},
        {"thumbnail cache, 2", {{"1", big}, {"2", small}}, "db"},
        {"1 and Catalog in the wrong places", {{"Catalog", big}, {"1", small}}, "doc"},
        {"presentation", {{"PowerPoint Document", big}}, "ppt"},
        {"Visio", {{"x", small}, {"y", small}, {"VisioDocument", big}}, "vsd"},
        {"MicroStation design", {{"Dgn~Mf", small}}, "dgn"},
        {"Dgn not second", {{"a", small}, {"Dgn~Mf", small}}, "doc"},
        {"Wilcom", {{"\x05WilcomDesignInformationDDD", small}}, "emb"},
        {"Outlook message", {{"__nameid_version1.0", small}}, "msg"},
        {"StarDraw", {{"StarDrawDocument3", big}}, "sda"},
        {"StarDraw of Impress", {{"StarDrawDocument3", big}, {"x", "StarImpress"}}, "sdd"},
        {"Works", {{"CONTENTS", big}}, "wps"},
        {"Publisher", {{"CONTENTS", big}, {"x", "Microsoft Publisher"}}, "pub"},
        {"found in the second directory sector",
         {{"a", small}, {"b", small}, {"c", small}, {"d", small}, {"e", small}, {"Scene", small}}, "max"},
        {"texts: StarCalc", {{"x", "...StarCalc..."}}, "sdc"},
        {"texts: Power", {{"x", "PowerStuff"}}, "ppt"},
        {"texts: WordDocument before StarCalc", {{"x", "StarCalc WordDocument"}}, "doc"},
        {"nothing known", {{"x", small}}, "doc"},
    };
    std::vector<Case> cases;
    for (const Row &r : rows) {
        const std::string b = ole_build(r.streams).bytes;
        cases.push_back({.name = r.what, .bytes = bytes_of(b), .format = &file_hint_doc, .extension = r.extension,
                         .size = static_cast<int64_t>(b.size())});
    }
    // A directory sector beyond the buffer is not walked: the texts decide.
    OleFile f = ole_build({{"Workbook", big}});
    put32(f.bytes, 48, 0x10000);
    cases.push_back({.name = "directory beyond the buffer", .bytes = bytes_of(f.bytes), .format = &file_hint_doc,
                     .extension = "doc", .size = 0});
    run_cases(cases);
}

TEST(Ole2, SizeFromTheFat) {
    const std::string big = pattern(5000, 4);
    const OleFile f = ole_build({{"WordDocument", big}, {"\x05DocumentSummaryInformation", pattern(200, 5)}});
    const int64_t size = static_cast<int64_t>(f.bytes.size());
    // Without a document summary the file is kept all the same (thumbnail caches, the files
    // of many programs).
    const OleFile plain = ole_build({{"1", big}, {"Catalog", pattern(100, 7)}});
    std::vector<Case> cases = {
        {.name = "cut after the last used sector", .bytes = bytes_of(f.bytes), .format = &file_hint_doc, .size = size},
        {.name = "one sector short", .bytes = bytes_of(f.bytes.substr(0, size - 512)), .format = &file_hint_doc,
         .size = 0, .after = 0},
        {.name = "exact, at the disk's end", .bytes = bytes_of(f.bytes), .format = &file_hint_doc, .size = size,
         .after = 0},
        {.name = "no summary streams", .bytes = bytes_of(plain.bytes), .format = &file_hint_doc, .extension = "db",
         .size = static_cast<int64_t>(plain.bytes.size())},
    };
    // Inconsistent directories are rejected.
    struct Broken {
        const char *what;
        size_t at;
        uint32_t value;
    } broken[] = {
        {"root chain ends at once", 48, 0xFFFFFFFE},
        {"root beyond the FAT", 48, 128},
        {"stream longer than the file", static_cast<size_t>(f.entry(1) + 120), static_cast<uint32_t>(size + 1)},
        {"big stream starting beyond the FAT", static_cast<size_t>(f.entry(1) + 116), 129},
        {"FAT sector the DIFAT does not supply", 44, 2},
    };
    for (const Broken &c : broken) {
        std::string b = f.bytes;
        put32(b, c.at, c.value);
        cases.push_back({.name = c.what, .bytes = bytes_of(b), .format = &file_hint_doc, .size = 0});
    }
    // The directory chain leaving the FAT.
    OleFile g = f;
    g.fat(g.dir_sector, 500);
    cases.push_back({.name = "directory chain leaving the FAT", .bytes = bytes_of(g.bytes), .format = &file_hint_doc,
                     .size = 0});
    run_cases(cases);
}

TEST(Ole2, HostileFatClaimsAndChains) {
    const std::string big = pattern(5000, 8);
    // A version 4 header claiming 200 MiB of FAT: 50 DIFAT sectors (a loop on one sector)
    // naming one FAT sector over and over.  Only the entries of sectors inside the data are
    // kept, so the check allocates little more than the list of FAT sectors the DIFAT names
    // (200 KiB), and rejects the file (its FAT's last used entry lies far beyond the data).
    // A claim that the DIFAT cannot supply fails at once.
    OleFile f = ole_build({{"WordDocument", big}}, 12);
    const uint32_t ss = f.sector_size;
    std::string difat;
    for (uint32_t k = 0; k + 1 < ss / 4; k++)
        difat += le32(0);
    const uint32_t difat_sector = static_cast<uint32_t>(f.bytes.size() / ss) - 1;
    difat += le32(difat_sector);
    f.bytes += difat;
    put32(f.bytes, 68, difat_sector);
    put32(f.bytes, 72, 50);
    put32(f.bytes, 44, 50 * (ss / 4 - 1) + 109);
    for (uint32_t k = 0; k < 109; k++)
        put32(f.bytes, 76 + 4 * k, 0);
    uint64_t size = 1;
    const uint64_t allocated = bytes_allocated_by([&] { size = check_and_name(f.bytes, "doc").size; });
    EXPECT_EQ(size, 0u);
#if defined(__SANITIZE_ADDRESS__)
    ASSERT_NE(alloc_hooks_installed, 0) << "the sanitizer's allocation hook is not installed";
#endif
    EXPECT_GT(allocated, 0u) << "the allocations were not counted";
    EXPECT_LT(allocated, uint64_t{4} << 20);
    put32(f.bytes, 44, 50 * (ss - 1) + 109);
    EXPECT_EQ(check_and_name(f.bytes, "doc").size, 0u);

    // A directory chain that loops on itself ends after as many sectors as the data holds.
    OleFile g = ole_build({{"WordDocument", big}});
    g.fat(g.dir_sector, g.dir_sector);
    const Named n = check_and_name(g.bytes, "doc");
    EXPECT_EQ(n.size, g.bytes.size());

    // A summary in the mini stream, a MiniFAT count in the billions and a MiniFAT chain that
    // loops: the naming reads what the mini stream needs and ends.
    OleFile h = ole_build({{"Workbook", big}, {"\x05SummaryInformation", summary({{2, 30, "Loop"}})}});
    put32(h.bytes, 64, 0xFFFFFFF0);
    h.fat(h.minifat_sector, h.minifat_sector);
    const Named looped = check_and_name(h.bytes, "xls");
    EXPECT_EQ(looped.size, h.bytes.size());
    EXPECT_EQ(looped.name, ".0/f0000001_Loop.xls");
}

TEST(Ole2, NamesFromTheContent) {
    const std::string big = pattern(5000, 9);
    auto with = [](std::vector<OleStream> a, const std::vector<OleStream> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<OleStream> budget = {{"\x05SummaryInformation", summary({{2, 30, "Budget 2010"}})}};
    const std::string cjk16 = std::string("\x2D\x4E\x87\x65", 4) + utf16("Doc"); // U+4E2D U+6587 "Doc"
    struct Case {
        const char *what;
        std::vector<OleStream> streams;
        const char *recorded; // the extension the header check gave
        const char *name;
        const char *extension;
    } cases[] = {
        {"Word text and title", with(word_streams("Annual report\r", false), budget), "doc",
         "Annualreport_Budget_2010.doc", "doc"},
        {"Word UTF-16 text with CJK ideographs", word_streams(cjk16 + utf16(" 1!"), true), "doc",
         "\xE4\xB8\xAD\xE6\x96\x87" "Doc1.doc", "doc"},
        {"Word text in 1Table", word_streams("Minutes", false, true), "doc", "Minutes.doc", "doc"},
        {"Word text whose table stream is missing", {word_streams("Minutes", false, true)[0]}, "doc",
         ".0/f0000001.doc", "doc"},
        {"PowerPoint text", {{"PowerPoint Document", powerpoint_stream(utf16("Quarterly results 2024 and"))}},
         "ppt", "Quarterlyresult.ppt", "ppt"},
        {"PowerPoint text shorter than 32 bytes", {{"PowerPoint Document", powerpoint_stream(utf16("Short"))}},
         "ppt", ".0/f0000001.ppt", "ppt"},
        {"title only", with({{"Workbook", big}}, budget), "xls", ".0/f0000001_Budget_2010.xls", "xls"},
        {"title in a big stream",
         {{"Workbook", big}, {"\x05SummaryInformation", summary({{2, 30, "Big"}, {3, 30, std::string(5000, 's')}})}},
         "xls",
         ".0/f0000001_Big.xls", "xls"},
        {"a title with separators stays one name",
         with({{"Workbook", big}}, {{"\x05SummaryInformation", summary({{2, 30, "../../etc/passwd"}})}}), "xls",
         ".0/f0000001_.._.._etc_passwd.xls", "xls"},
        {"a title of bad bytes is dropped",
         with({{"Workbook", big}}, {{"\x05SummaryInformation", summary({{2, 30, "**/"}})}}), "xls",
         ".0/f0000001.xls", "xls"},
        {"application Microsoft Excel", {{"x", big}, {"\x05SummaryInformation", summary({{18, 30, "Microsoft Excel"}})}},
         "doc", ".0/f0000001.xls", "xls"},
        {"UTF-16 application Microsoft Excel",
         {{"Workbook", big}, {"\x05SummaryInformation", summary({{18, 31, "Microsoft Excel"}})}}, "xls",
         ".0/f0000001.et", "et"},
        {"another UTF-16 application clears the choice",
         {{"Workbook", big}, {"\x05SummaryInformation", summary({{18, 31, "Kingsoft"}})}}, "xls",
         ".0/f0000001.xls", "xls"},
        {"TurboCAD", {{"x", big}, {"\x05SummaryInformation", summary({{18, 30, "TurboCAD for Windows"}})}}, "doc",
         ".0/f0000001.tcw", "tcw"},
        {"Version as second entry", {{"Version", big}}, "doc", ".0/f0000001.snt", "snt"},
        {"Version as third entry", {{"x", big}, {"Version", big}}, "doc", ".0/f0000001.doc", "doc"},
        {"the last match wins", {{"Scene", big}, {"VisioDocument", big}}, "max", ".0/f0000001.vsd", "vsd"},
        {"StarDraw keeps sdd", {{"StarDrawDocument3", big}}, "sdd", ".0/f0000001.sdd", "sdd"},
    };
    for (const Case &c : cases) {
        const Named n = check_and_name(ole_build(c.streams).bytes, c.recorded);
        EXPECT_NE(n.size, 0u) << c.what;
        EXPECT_EQ(n.name, c.name) << c.what;
        EXPECT_EQ(n.extension, c.extension) << c.what;
    }
}

// Containers nested as deep as a presentation stream's 512 KiB allow, each holding the
// next; the last header is cut by the stream's end, so the walk refuses the stream.
std::string deep_nesting() {
    std::string nested;
    for (uint32_t k = 0; k < 524288 / 8; k++) {
        std::string h;
        put16(h, 0, 0x000F);
        put16(h, 2, 4080);
        put32(h, 4, 0xFFFFFF00u - 8 * k);
        nested += h;
    }
    return nested;
}

struct NestedRead {
    FILE *file;
    uint32_t size;
    int result;
    unsigned int content_len;
};

void *read_nested(void *arg) {
    NestedRead *r = static_cast<NestedRead *>(arg);
    unsigned char content[128];
    r->result = readContent(r->file, 0, r->size, content, &r->content_len);
    return nullptr;
}

// The walk of deep_nesting() on a thread of 512 KiB of stack: 0 when it refuses the
// stream and keeps no text.
int read_nested_on_a_small_stack() {
    const std::string stream = std::string(512, '\0') + deep_nesting();
    NestedRead r{tmpfile(), static_cast<uint32_t>(stream.size() - 512), 99, 99};
    fwrite(stream.data(), 1, stream.size(), r.file);
    fflush(r.file);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, &read_nested, &r) != 0)
        return 2;
    pthread_join(thread, nullptr);
    return r.result == -1 && r.content_len == 0 ? 0 : 1;
}

TEST(Ole2DeathTest, DeepRecordNestingNeedsNoStack) {
    // 65536 nested containers: a walk that recursed per container would need several
    // times the thread's stack.
    EXPECT_EXIT(std::exit(read_nested_on_a_small_stack()), ::testing::ExitedWithCode(0), "");
}

// A summary of two properties: one whose type and count (8 bytes) run past the stream's
// end, which is a whole number of mini sectors, then the title.
std::string summary_with_cut_property() {
    std::string title = le32(30) + le32(7) + "Budget" + std::string(2, '\0');
    std::string s(48, '\0');
    s[0] = '\xFE';
    s[1] = '\xFF';
    put32(s, 24, 1);
    put32(s, 44, 48);
    const uint32_t size = 128;
    const uint32_t cut = size - 6 - 48; // the cut property, relative to the section
    s += le32(size - 48) + le32(2) + le32(5) + le32(cut) + le32(2) + le32(24) + title;
    s.resize(size - 6, '\0');
    return s + le32(3) + std::string(2, '\0');
}

TEST(Ole2, HostileRecordsAndSummaries) {
    const std::string big = pattern(5000, 10);
    const std::string nested = deep_nesting();
    unsigned char content[128];
    unsigned int content_len = 0;
    FILE *f = tmpfile();
    const std::string stream = std::string(512, '\0') + nested;
    fwrite(stream.data(), 1, stream.size(), f);
    fflush(f);
    EXPECT_EQ(readContent(f, 0, static_cast<uint32_t>(nested.size()), content, &content_len), -1);
    EXPECT_EQ(content_len, 0u);
    // A container claiming more than the stream holds.
    EXPECT_EQ(readContent(f, 0, 12, content, &content_len), -1);
    fclose(f);

    const Named n = check_and_name(ole_build({{"PowerPoint Document", nested}}).bytes, "ppt");
    EXPECT_EQ(n.name, ".0/f0000001.ppt");

    // Summaries whose properties point at or past their end, or claim texts past it.
    std::string past = summary({{2, 30, "Budget"}});
    put32(past, 48 + 12, static_cast<uint32_t>(past.size() - 48 - 6)); // type and count past the end
    std::string longer = summary({{2, 30, "Budget"}});
    put32(longer, 48 + 8 + 8 + 4, 0x7FFFFFFF);                         // count beyond the stream
    std::string many = summary({{2, 30, "Budget"}});
    put32(many, 48 + 4, 0x20000000);                                   // property table past the end
    // The property list ends at a property whose type and count do not both lie in the
    // stream: its count is never read, and the title after it is not taken.
    const std::string cut = summary_with_cut_property();
    ASSERT_EQ(cut.size() % 64, 0u);
    for (const std::string &s : {past, longer, many, cut}) {
        const Named m = check_and_name(ole_build({{"Workbook", big}, {"\x05SummaryInformation", s}}).bytes, "xls");
        EXPECT_EQ(m.name, ".0/f0000001.xls");
    }
    // The same title before the cut property is taken.
    std::string first = cut;
    put32(first, 48 + 8, 2);
    put32(first, 48 + 12, 24);
    put32(first, 48 + 16, 5);
    put32(first, 48 + 20, static_cast<uint32_t>(cut.size() - 6 - 48));
    EXPECT_EQ(check_and_name(ole_build({{"Workbook", big}, {"\x05SummaryInformation", first}}).bytes, "xls").name,
              ".0/f0000001_Budget.xls");
}

TEST(Ole2Text, NameCharactersAndUtf8) {
    char name[33];
    const unsigned char text[32] = {'A', ' ', 'b', '-', '9', 0xE9, 0};
    EXPECT_EQ(spfname(0, text, name), 1);
    EXPECT_STREQ(name, "Ab9");
    const unsigned char blank[32] = {' ', '.', 0};
    EXPECT_EQ(spfname(0, blank, name), 0);

    // Sixteen ideographs: 33 bytes of UTF-8 at most.
    uint16_t units[17];
    for (int k = 0; k < 16; k++)
        units[k] = 0x4E00 + k;
    units[16] = 0;
    char utf8[34];
    memset(utf8, 'z', sizeof(utf8));
    unicode_to_utf8(utf8, units, 31);
    EXPECT_EQ(strlen(utf8), 33u);
    const uint16_t mixed[] = {'a', 0xE9, 0x4E2D, 0};
    unicode_to_utf8(utf8, mixed, 31);
    EXPECT_STREQ(utf8, "a\xC3\xA9\xE4\xB8\xAD");
}

} // namespace
