// Disk images, backups and encrypted volumes: tib, spf, vmdk, vdi, v2i, vib, wim and vault.
#include <gtest/gtest.h>

#include <cstring>

#include "recognizer_kit.h"
#include "formats/file_spf.h"
#include "formats/file_tib.h"
#include "formats/file_v2i.h"
#include "formats/file_vault.h"
#include "formats/file_vdi.h"
#include "formats/file_vib.h"
#include "formats/file_vmdk.h"
#include "formats/file_wim.h"

using namespace recognizer_kit;

namespace {

// Builds small disk image and volume headers byte by byte and checks whether a recognizer accepts
// them and which file size it settles on. The builders write the fields at fixed offsets and take
// the interesting values as arguments, so a refused case can differ from an accepted one in a
// single number. The signature table holds headers that must be accepted; the Headers test runs
// that table first and then the boundary cases. The last test calls carve directly, because it has
// to tell the size a header announces from the size finally given to the file.
const uint8_t tib2_magic[7] = {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0x00, 0x00};
// The bytes of tib2_magic in reverse order. The footer fills the last seven bytes of the last
// unit, so an image of three units that carries it ends at 3 * 512 = 1536.
const uint8_t tib2_end[7] = {0x00, 0x00, 0x20, 0xA2, 0xB9, 0x24, 0xCE};

Bytes tib1() { return Writer(512).bytes(0, {0xB4, 'n', 'h', 'D'}).u8(100, 1).b; }

// A second-generation image of units units, each holding a byte at 100, the last with the
// footer when footer is set.
Bytes tib2(unsigned int units, bool footer) {
    Writer w(512 * units);
    w.raw(0, tib2_magic, sizeof(tib2_magic));
    // Unit 0 already holds the magic, so the count starts at 1. The nonzero byte shows that a unit
    // is in use: two units padded with zeros to 2048 bytes are expected to end at 1024.
    for (unsigned int u = 1; u < units; u++)
        w.u8(512 * u + 100, 0x55);
    if (footer)
        w.raw(512 * units - 7, tib2_end, sizeof(tib2_end));
    return w.b;
}

// Three units of content, with the marker at the start of a fourth. Without the marker nothing
// ends the file, and the expected size is 0.
Bytes spf(bool end_marker) {
    Writer w(1536);
    w.bytes(0, {'S', 'P', 'F', 'I', 0x00, 0x02, 0x00, 0x00, 'A', 0x00, 0x00, 0x00}).u8(20, 7);
    w.u8(512 + 300, 9).u8(1024 + 511, 1);  // no unit of these two ends the file
    // need extends the buffer to the end of the marker's unit, since the expected size is the
    // whole unit, 2048, and not the 1544 where the marker's bytes stop.
    if (end_marker)
        w.bytes(1536, {1, 2, 3, 4, 5, 6, 7, 8}).need(2048);
    return w.b;
}

// The version byte lies inside the eight signature bytes, so versions 1, 2 and 3 each have their
// own entry in the table. A zero in either of the other two fields must be refused.
Bytes vmdk4(uint8_t version, uint32_t grain, uint32_t entries) {
    return Writer(512).bytes(0, {'K', 'D', 'M', 'V', version, 0, 0, 0}).le32(20, grain).le32(44, entries).b;
}

// For type 2 the expected size is data_offset + block_size * blocks, for example 512 + 1024 * 2 =
// 2560. For type 1 these fields give no size and the file runs as carved.
Bytes vdi(uint32_t type, uint32_t version, uint32_t data_offset, uint32_t block_size, uint32_t blocks) {
    Writer w(512);
    w.str(0, "<<< Oracle VM VirtualBox Disk Image >>>\n");
    w.bytes(64, {0x7F, 0x10, 0xDA, 0xBE}).le32(68, version).le32(76, type);
    w.le32(344, data_offset).le32(376, block_size).le32(384, blocks);
    return w.b;
}

// A WIM header with the XML data and integrity table resources at the given places.
Bytes wim(uint32_t header_size, uint64_t xml_off, uint64_t xml_size, uint64_t integrity_off,
          uint64_t integrity_size) {
    Writer w(512);
    w.str(0, "MSWIM").le32(8, header_size).le32(12, 0x10d00);
    // Writes a 24-byte entry: the size in seven little-endian bytes, one more byte, the offset in
    // eight, then the size again in seven. A size must therefore stay below 2^56.
    auto resource = [&w](size_t at, uint64_t off, uint64_t size) {
        for (int i = 0; i < 7; i++)
            w.u8(at + i, (size >> (8 * i)) & 0xFF);
        w.u8(at + 7, 0x02);
        for (int i = 0; i < 8; i++)
            w.u8(at + 8 + i, (off >> (8 * i)) & 0xFF);
        for (int i = 0; i < 7; i++)
            w.u8(at + 16 + i, (size >> (8 * i)) & 0xFF);
    };
    resource(48, 208, 50);
    // The file ends where the furthest resource ends, whichever it is: 600 + 100 against 1000 +
    // 500 gives 1500, while 900 + 700 against the same table gives 1600.
    resource(72, xml_off, xml_size);
    resource(124, integrity_off, integrity_size);
    return w.b;
}

// The expected size is id_at + 37: the 36 characters of the identifier and the zero behind them.
// An id_at of 1000 puts the identifier over the edge at 1024.
Bytes vault(size_t id_at) {
    Writer w(1536);
    w.bytes(0, {'S', 'a', 'f', 'e', 'B', 'o', 'o', 't', 'E', 'n', 'c', 'V', 'o', 'l', '1', 0, 1, 1});
    // Filler that is neither a hexadecimal digit nor a dash, so it cannot be taken for part of the
    // identifier.
    for (size_t i = 20; i < 1536; i++)
        w.u8(i, 'x');
    w.str(id_at, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0").u8(id_at + 36, 0);
    return w.b;
}

} // namespace

// The signature pair is the offset and length of the fixed bytes, such as {64, 4} for vdi, whose
// mark lies behind a text.
RECOGNIZER_SIGNATURES(backup_signatures) {
    return {
        {.name = "tib", .bytes = tib1(), .format = &file_hint_tib, .signature = {0, 4}},
        {.name = "tib2 ended by its footer", .bytes = tib2(3, true), .format = &file_hint_tib, .size = 1536,
         .signature = {0, 7}},
        {.name = "spf", .bytes = spf(true), .format = &file_hint_spf, .size = 2048, .signature = {0, 12}},
        {.name = "vmdk3", .bytes = Writer(512).bytes(0, {'C', 'O', 'W', 'D', 1, 0, 0, 0}).le32(16, 64).b,
         .format = &file_hint_vmdk, .min_filesize = 512, .signature = {0, 8}},
        {.name = "vmdk4 v1", .bytes = vmdk4(1, 128, 512), .format = &file_hint_vmdk, .min_filesize = 512,
         .signature = {0, 8}},
        {.name = "vmdk4 v2", .bytes = vmdk4(2, 128, 512), .format = &file_hint_vmdk, .signature = {0, 8}},
        {.name = "vmdk4 v3", .bytes = vmdk4(3, 128, 512), .format = &file_hint_vmdk, .signature = {0, 8}},
        {.name = "fixed vdi", .bytes = vdi(2, 0x00010001, 512, 1024, 2), .format = &file_hint_vdi,
         .size = 2560, .signature = {64, 4}},
        {.name = "v2i", .bytes = Writer(512).str(0, "$CAN").le32(20, 0x80413).b, .format = &file_hint_v2i,
         .signature = {0, 4}},
        {.name = "vib", .bytes = Writer(512).bytes(4, {1, 0, 0, 0, 3, 0, 0, 0, 'm', 'd', '5', 0}).b,
         .format = &file_hint_vib, .signature = {4, 12}},
        {.name = "wim", .bytes = wim(208, 600, 100, 1000, 500), .format = &file_hint_wim, .size = 1500,
         .signature = {0, 8}},
        {.name = "vault", .bytes = vault(700), .format = &file_hint_vault, .size = 737, .signature = {0, 18}},
    };
}

TEST(Backups, Headers) {
    run_cases(backup_signatures());
    run_cases({
        {.name = "tib2 without a footer ends after its last nonzero unit",
         .bytes = [] { Bytes b = tib2(2, false); b.resize(2048, 0); return b; }(), .format = &file_hint_tib,
         .size = 1024, .after = 0},
        {.name = "spf without its end marker", .bytes = spf(false), .format = &file_hint_spf, .size = 0,
         .after = 0},
        {.name = "vmdk3 with 0 at 16", .bytes = Writer(512).bytes(0, {'C', 'O', 'W', 'D', 1, 0, 0, 0}).b,
         .format = &file_hint_vmdk, .accepted = false},
        {.name = "vmdk4 grain size 0", .bytes = vmdk4(1, 0, 512), .format = &file_hint_vmdk, .accepted = false},
        {.name = "vmdk4 no grain-table entries", .bytes = vmdk4(3, 128, 0), .format = &file_hint_vmdk,
         .accepted = false},
        {.name = "vdi version 1.0", .bytes = vdi(2, 0x00010000, 512, 1024, 2), .format = &file_hint_vdi,
         .accepted = false},
        {.name = "vdi data offset 511", .bytes = vdi(2, 0x00010001, 511, 1024, 2), .format = &file_hint_vdi,
         .accepted = false},
        {.name = "dynamic vdi runs as carved", .bytes = vdi(1, 0x00010001, 512, 1024, 2),
         .format = &file_hint_vdi, .size = CARVED},
        {.name = "v2i with another value at 20", .bytes = Writer(512).str(0, "$CAN").le32(20, 0x80414).b,
         .format = &file_hint_v2i, .accepted = false},
        {.name = "wim header size 207", .bytes = wim(207, 600, 100, 1000, 500), .format = &file_hint_wim,
         .accepted = false},
        {.name = "wim XML data furthest", .bytes = wim(208, 900, 700, 1000, 500), .format = &file_hint_wim,
         .size = 1600},
        {.name = "wim resource end past 2^63", .bytes = wim(208, 600, 100, 0xFFFFFFFFFFFFFF00ULL, 0x200),
         .format = &file_hint_wim, .accepted = false},
        {.name = "vault identifier across a block edge", .bytes = vault(1000), .format = &file_hint_vault,
         .size = 1037},
    });
}

TEST(Backups, FixedVdiSizeIsNotCutTo32Bits) {
    // 8192 blocks of 1 MiB behind a 2 MiB header: far more than the disk holds, so rejected,
    // but the size the header announces is the full 64-bit one.
    const Result r = carve(&file_hint_vdi, in_filler(vdi(2, 0x00010001, 2097152, 1048576, 8192)), 512);
    // The header itself is accepted; it is the finished file that is rejected, which shows as a
    // size of 0.
    ASSERT_TRUE(r.accepted);
    // 2097152 + 1048576 * 8192. The product is 2^33, so in 32 bits it would become 0 and leave
    // just the 2097152 of the header.
    EXPECT_EQ(r.calculated_file_size, 8592031744ULL);
    EXPECT_EQ(r.size, 0u);
    const Result dynamic = carve(&file_hint_vdi, in_filler(vdi(1, 0x00010001, 2097152, 1048576, 8192)), 512);
    ASSERT_TRUE(dynamic.accepted);
    EXPECT_EQ(dynamic.calculated_file_size, 0u);
}
