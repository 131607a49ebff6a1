// Windows system, database and capture files: shell links, NTFS file records, prefetch
// files, registry hives, resource files, SQL Server, Access and MySQL files, tcpdump
// captures and migration backups, crafted byte by byte; NTFS records from a real mkntfs
// volume.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "recognizer_kit.h"
#include "logcapture.h"
#include "formats/file_lnk.h"
#include "formats/file_mdb.h"
#include "formats/file_mdf.h"
#include "formats/file_mft.h"
#include "formats/file_mig.h"
#include "formats/file_mysql.h"
#include "formats/file_pcap.h"
#include "formats/file_pf.h"
#include "formats/file_reg.h"
#include "formats/file_res.h"

using namespace recognizer_kit;

namespace {

const uint8_t lnk_magic[20] = {0x4C, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// A link header with the given flags; the sections follow from offset 76.
Writer lnk(uint32_t flags) {
    Writer w(76);
    w.raw(0, lnk_magic, sizeof(lnk_magic)).le32(20, flags);
    return w;
}

// A link with a 10-character Unicode name and a zero terminal block: 76 + 2 + 20 + 4 bytes.
Bytes lnk_named() {
    Writer w = lnk(0x84);
    w.le16(76, 10);
    for (int i = 0; i < 10; i++)
        w.le16(78 + 2 * i, static_cast<uint16_t>('a' + i));
    w.le32(98, 0);
    return w.b;
}

// A link with every section: an ID list, link information, five Unicode strings, both
// blocks of 0x800 and 0x1000, then a 12-byte extra-data block.
Bytes lnk_full(size_t *size) {
    Writer w = lnk(0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x800 | 0x1000);
    size_t p = 76;
    w.le16(p, 6);
    p += 2 + 6;
    w.le32(p, 28);
    p += 28;
    for (int k = 0; k < 5; k++) {
        w.le16(p, static_cast<uint16_t>(k + 1));
        p += 2 + 2 * (k + 1);
    }
    w.le16(p, 10);
    p += 2 + 10;
    w.le16(p, 4);
    p += 2 + 4;
    w.le32(p, 12);
    *size = p + 4 + 12;
    w.need(*size);
    return w.b;
}

// An NTFS file record header.
Bytes mft_record(uint16_t attrs_offset, uint32_t in_use, uint32_t allocated, uint32_t number = 7) {
    Writer w(1024);
    w.str(0, "FILE").le16(4, 48).le16(6, 3).le16(20, attrs_offset).le32(24, in_use);
    w.le32(28, allocated).le32(44, number);
    return w.b;
}

Bytes pf_file(uint32_t size) {
    Writer w(size);
    w.le32(0, 17).str(4, "SCCA").le32(12, size);
    const char *name = "NOTEPAD.EXE";
    for (size_t i = 0; name[i] != 0; i++)
        w.le16(16 + 2 * i, static_cast<uint16_t>(name[i]));
    return w.b;
}

// A "regf" hive header modified at 2020-01-01 00:00:00 UTC.
Bytes regf(uint32_t file_type) {
    const uint64_t modified = (1577836800ULL + 11644473600ULL) * 10000000ULL;
    Writer w(4096);
    w.str(0, "regf").le32(4, 1).le32(8, 1);
    w.le32(12, static_cast<uint32_t>(modified)).le32(16, static_cast<uint32_t>(modified >> 32));
    w.le32(20, 1).le32(24, 5).le32(28, file_type);
    return w.b;
}

Bytes creg(uint32_t rgdb_offset, bool rgdb = true) {
    Writer w(4096);
    w.str(0, "CREG").le32(4, 0x10000).le32(8, rgdb_offset);
    if (rgdb)
        w.str(rgdb_offset, "RGDB");
    return w.b;
}

Bytes mdf_page() {
    Writer w(8192);
    w.bytes(0, {0x01, 0x0F, 0x00, 0x00}).u8(22, 1).u8(24, 0x63);
    return w.b;
}

Bytes access(const char *engine) {
    Writer w(2048);
    w.bytes(0, {0x00, 0x01, 0x00, 0x00}).str(4, "Standard ").str(13, engine).str(16, " DB");
    return w.b;
}

Bytes myi() {
    Writer w(1024);
    w.bytes(0, {0xFE, 0xFE, 0x07, 0x01});
    return w.b;
}

Bytes frm(uint8_t version) {
    Writer w(1024);
    w.bytes(0, {0xFE, 0x01, version, 0x09, 0x03, 0x00});
    return w.b;
}

Bytes pcap(uint8_t major) {
    Writer w(24);
    w.bytes(0, {0xD4, 0xC3, 0xB2, 0xA1, major, 0x00, 0x04, 0x00}).le32(16, 65535).le32(20, 1);
    return w.b;
}

// A migration backup with stream records of the given data sizes; the record at index bad
// gets a wrong magic.  *end is where the file ends: 8 bytes into the bad record.
Bytes mig(std::initializer_list<uint32_t> sizes, size_t bad, uint64_t *end) {
    Writer w(52);
    w.str(0, "1giM").le32(4, 2);
    size_t p = 52, k = 0;
    for (uint32_t s : sizes) {
        w.str(p, k == bad ? "XRTS" : "MRTS").le32(p + 4, 8).le32(p + 8, s);
        w.need(p + 24 + s);
        if (k == bad)
            *end = p + 8;
        p += 24 + s;
        k++;
    }
    return w.b;
}

RECOGNIZER_SIGNATURES(system_signatures) {
    uint64_t mig_end = 0;
    const Bytes backup = mig({100, 200, 16}, 2, &mig_end);
    return {
        {.name = "lnk", .bytes = lnk_named(), .format = &file_hint_lnk, .size = 102, .signature = {0, 20}},
        {.name = "mft", .bytes = mft_record(56, 400, 1024), .format = &file_hint_mft, .size = 1024,
         .signature = {0, 4}},
        {.name = "pf", .bytes = pf_file(300), .format = &file_hint_pf, .size = 300, .signature = {1, 7}},
        {.name = "regf", .bytes = regf(0), .format = &file_hint_reg, .min_filesize = 4096, .signature = {0, 4}},
        {.name = "CREG", .bytes = creg(32), .format = &file_hint_reg, .min_filesize = 4096, .signature = {0, 4}},
        {.name = "res",
         .bytes = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0},
         .format = &file_hint_res,
         .signature = {0, 14}},
        {.name = "mdf", .bytes = mdf_page(), .format = &file_hint_mdf, .signature = {0, 4}},
        {.name = "mdb", .bytes = access("Jet"), .format = &file_hint_mdb, .signature = {0, 20}},
        {.name = "accdb", .bytes = access("ACE"), .format = &file_hint_accdb, .signature = {0, 20}},
        {.name = "MYI", .bytes = myi(), .format = &file_hint_mysql, .extension = "MYI", .signature = {0, 4}},
        {.name = "frm", .bytes = frm(10), .format = &file_hint_mysql, .extension = "frm", .signature = {0, 2}},
        {.name = "pcap 1", .bytes = pcap(1), .format = &file_hint_pcap, .signature = {0, 6}},
        {.name = "pcap 2", .bytes = pcap(2), .format = &file_hint_pcap, .signature = {0, 6}},
        {.name = "mig", .bytes = backup, .format = &file_hint_mig, .size = int64_t(mig_end), .signature = {0, 8}},
    };
}

TEST(ShellLink, SectionWalk) {
    size_t full_size = 0;
    const Bytes full = lnk_full(&full_size);
    Bytes reserved = lnk_named();
    reserved[70] = 1; // reserved fields must be zero
    // Link information whose size points past the 65536 bytes the check is given.
    Writer far = lnk(0x2);
    far.le32(76, 0x10000);
    // A name whose length runs past the bytes given.
    Writer long_name = lnk(0x84);
    long_name.le16(76, 0xFFFF);
    // The first extra-data block's size counts into the link.
    Bytes block = lnk_named();
    block[98] = 0x20;
    run_cases({
        {.name = "every section", .bytes = full, .format = &file_hint_lnk, .size = int64_t(full_size)},
        {.name = "first extra block", .bytes = block, .format = &file_hint_lnk, .size = 102 + 0x20},
        {.name = "reserved field set", .bytes = reserved, .format = &file_hint_lnk, .accepted = false},
        {.name = "link info past the buffer", .bytes = far.b, .format = &file_hint_lnk, .accepted = false},
        {.name = "name past the buffer", .bytes = long_name.b, .format = &file_hint_lnk, .accepted = false},
    });
}

TEST(MftRecord, Headers) {
    run_cases({
        {.name = "attrs at 40", .bytes = mft_record(40, 400, 1024), .format = &file_hint_mft, .accepted = false},
        {.name = "attrs not 8-aligned", .bytes = mft_record(60, 400, 1024), .format = &file_hint_mft,
         .accepted = false},
        {.name = "in use past allocated", .bytes = mft_record(56, 1200, 1024), .format = &file_hint_mft,
         .accepted = false},
        {.name = "attrs past in use", .bytes = mft_record(56, 56, 1024), .format = &file_hint_mft, .accepted = false},
        {.name = "4096-byte record", .bytes = mft_record(56, 400, 4096), .format = &file_hint_mft, .size = 4096},
    });
    Bytes overlap = mft_record(56, 400, 1024);
    overlap[6] = 9; // update sequence array 48 + 9 runs into the attributes at 56
    run_cases({{.name = "usa over attributes", .bytes = overlap, .format = &file_hint_mft, .accepted = false}});
}

// Every file record mkntfs writes (the $MFT and its mirror) is found at its 1024 bytes.
TEST(MftRecord, RecordsOfARealVolume) {
    EngineTempDir dir;
    const std::string image = dir.path("ntfs.img");
    const std::string cmd = "truncate -s 2M " + image + " && mkntfs -F -Q -q " + image + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        GTEST_SKIP() << "mkntfs (ntfs-3g) is not available";
    const Bytes disk = read_file(image);
    const RecognizerIndex index({&file_hint_mft});
    int records = 0;
    for (size_t at = 0; at + 1024 <= disk.size(); at += 1024) {
        if (memcmp(&disk[at], "FILE", 4) != 0)
            continue;
        records++;
        const Result r = carve(index, disk, at);
        EXPECT_TRUE(r.accepted) << "record at " << at;
        EXPECT_EQ(r.size, 1024u) << "record at " << at;
        EXPECT_EQ(r.extension, "mft");
    }
    EXPECT_GE(records, 16);
}

TEST(MftRecord, NamedAfterItsNumber) {
    EngineTempDir dir;
    const std::string path = dir.path("f0000001.mft");
    const Bytes record = mft_record(56, 400, 1024, 42);
    EngineTempDir::write(path, std::string(record.begin(), record.end()));
    file_recovery_t fr{};
    reset_file_recovery(&fr);
    snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
    file_rename_mft(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("f0000001_record_42.mft"));

    // Nothing at the recorded name (the search keeps found data in an unnamed copy).
    snprintf(fr.filename, sizeof(fr.filename), "%s", dir.path("missing.mft").c_str());
    file_rename_mft(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("missing.mft"));
}

TEST(Prefetch, SizeFromTheHeaderAndNoDiskRename) {
    run_cases({{.name = "pf", .bytes = pf_file(4000), .format = &file_hint_pf, .size = 4000}});
    // The rename records the program's name from the header and leaves the file on disk
    // where it is.
    EngineTempDir dir;
    const std::string path = dir.path("f0000002.pf");
    const Bytes pf = pf_file(300);
    EngineTempDir::write(path, std::string(pf.begin(), pf.end()));
    file_recovery_t fr{};
    reset_file_recovery(&fr);
    snprintf(fr.filename, sizeof(fr.filename), "%s", path.c_str());
    file_rename_pf(&fr);
    EXPECT_EQ(std::string(fr.filename), dir.path("f0000002_NOTEPAD.EXE.pf"));
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_NE(stat(fr.filename, &st), 0);
}

TEST(RegistryHive, Headers) {
    const Result r = run_case({.name = "regf", .bytes = regf(1), .format = &file_hint_reg, .min_filesize = 4096});
    EXPECT_EQ(r.time, 1577836800);
    run_cases({
        {.name = "file type 2", .bytes = regf(2), .format = &file_hint_reg, .accepted = false},
        {.name = "RGDB at the end", .bytes = creg(65532), .format = &file_hint_reg, .after = 0},
        {.name = "RGDB missing", .bytes = creg(32, false), .format = &file_hint_reg, .accepted = false},
        // An offset near 2^32 must not wrap round the bounds test.
        {.name = "RGDB offset wraps", .bytes = creg(0xFFFFFFFE, false), .format = &file_hint_reg, .accepted = false},
    });
}

TEST(Databases, Headers) {
    Bytes mdf_bad = mdf_page();
    mdf_bad[24] = 0x62;
    Bytes mdf_dirty = mdf_page();
    mdf_dirty[15] = 1;
    Bytes frm_no_zero = frm(9);
    frm_no_zero[5] = 1;
    run_cases({
        {.name = "mdf byte 24", .bytes = mdf_bad, .format = &file_hint_mdf, .accepted = false},
        {.name = "mdf byte 15", .bytes = mdf_dirty, .format = &file_hint_mdf, .accepted = false},
        {.name = "frm 7", .bytes = frm(7), .format = &file_hint_mysql, .extension = "frm"},
        {.name = "frm 6", .bytes = frm(6), .format = &file_hint_mysql, .accepted = false},
        {.name = "frm 11", .bytes = frm(11), .format = &file_hint_mysql, .accepted = false},
        {.name = "frm byte 5", .bytes = frm_no_zero, .format = &file_hint_mysql, .accepted = false},
        {.name = "mdb beside accdb", .bytes = access("Jet"), .format = &file_hint_mdb,
         .enabled = {&file_hint_mdb, &file_hint_accdb}},
        {.name = "accdb beside mdb", .bytes = access("ACE"), .format = &file_hint_accdb, .extension = "accdb",
         .enabled = {&file_hint_mdb, &file_hint_accdb}},
    });
}

TEST(MigrationBackup, StreamWalk) {
    uint64_t end = 0;
    Bytes wrong_start = mig({40}, 99, &end);
    wrong_start[52] = 'X';
    run_cases({
        {.name = "no MRTS at 52", .bytes = wrong_start, .format = &file_hint_mig, .accepted = false},
    });
    // The walk runs on the carved copy: a last record cut short ends the file 8 bytes into
    // it, and a record past the copy (fewer than 8 bytes left) leaves the file rejected.
    const RecognizerIndex index({&file_hint_mig});
    Bytes disk = filler(512);
    Bytes cut = mig({100, 16}, 99, &end);
    cut[176 + 8] = 0x00; // the second record claims 0xFFFFFF00 bytes of data
    cut[176 + 9] = 0xFF;
    cut[176 + 10] = 0xFF;
    cut[176 + 11] = 0xFF;
    disk.insert(disk.end(), cut.begin(), cut.end());
    disk.resize(512 + 512, 0);
    const Result whole = carve(index, disk, 512);
    EXPECT_TRUE(whole.accepted);
    EXPECT_EQ(whole.size, 0u) << "the second record's data runs far past the carved 512 bytes";
    // A record header cut by the end of the file: fewer than 24 bytes end the file 8 bytes
    // into it, fewer than 8 leave the file rejected.
    const Bytes one = mig({100}, 99, &end);
    for (const auto &[stub, size] : std::vector<std::pair<size_t, uint64_t>>{{20, 176 + 8}, {7, 0}}) {
        std::string carved(one.begin(), one.end());
        carved += std::string("MRTS", 4) + std::string(stub - 4, '\0');
        file_recovery_t fr{};
        reset_file_recovery(&fr);
        fr.file_check = &file_check_mig;
        EXPECT_EQ(run_file_check(fr, carved), size) << stub << " bytes of a record";
    }
}

} // namespace
