// The volume, disk image and backup recognisers: FAT volumes, ext superblocks, directory
// blocks and file systems, ISO 9660, HFS+, EnCase segments, eCryptfs files, encrypted sparse
// images, Ghost, Parallels and Roxio images and backup files, on crafted headers.
#include "recognizer_kit.h"

#include <string>

#include "formats/file_e01.h"
#include "formats/file_ecryptfs.h"
#include "formats/file_ext.h"
#include "formats/file_ext2.h"

using namespace recognizer_kit;

namespace {

// A FAT boot sector: geometry as given, EB 3C 90 jump, media F8.
struct FatGeometry {
    uint16_t sector_size = 512;
    uint8_t cluster = 4;
    uint16_t reserved = 1;
    uint8_t fats = 2;
    // A root entry takes 32 bytes, so 512 of them fill 32 sectors between the FATs and the data
    // area.
    uint16_t root_entries = 512;
    // Zero means that the sector count stands in total32; a nonzero value is the count itself, as
    // in the FAT12 case below.
    uint16_t total16 = 0;
    // This is the smallest length that fits the other defaults. Data starts at sector 1 + 2 * 256
    // + 32 = 545, which leaves (262144 - 545) / 4 = 65399 clusters. With the two reserved entries,
    // at 2 bytes each, the table needs 130802 bytes, or 256 sectors. Work this out again when
    // changing a default.
    uint16_t fat16_length = 256;
    uint32_t total32 = 262144;
    // Used with fat16_length at zero, which is how a FAT32 boot sector says that its FAT length is
    // the 32-bit field at offset 36.
    uint32_t fat32_length = 0;
    uint32_t root_cluster = 0;
    uint8_t jump2 = 0x90;
    uint8_t media = 0xF8;
};

// Writes the fields at their boot sector offsets and checks nothing, so a test can build an
// inconsistent volume. The FAT32 fields at 36 and 44 are written for FAT12 and FAT16 too, where
// the defaults leave them zero.
Bytes fat_boot(const FatGeometry &g) {
    Writer w(512);
    w.bytes(0, {0xEB, 0x3C, g.jump2}).str(3, "mkfs.fat");
    w.le16(11, g.sector_size).u8(13, g.cluster).le16(14, g.reserved).u8(16, g.fats);
    w.le16(17, g.root_entries).le16(19, g.total16).u8(21, g.media).le16(22, g.fat16_length);
    w.le32(32, g.total32).le32(36, g.fat32_length).le32(44, g.root_cluster);
    w.bytes(510, {0x55, 0xAA});
    return w.b;
}

// Starts from three valid volumes, one for each FAT width, and derives each refused one by
// changing a single field, so that a refusal can only come from that field.
TEST(FatVolume, BootSectorGeometry) {
    FatGeometry fat16;
    // 255 sectors hold 255 * 512 / 2 = 65280 entries, fewer than the 65401 that the clusters of
    // this volume need.
    FatGeometry short_fat = fat16;
    short_fat.fat16_length = 255;
    FatGeometry bad_jump = fat16;
    bad_jump.jump2 = 0x00;
    FatGeometry no_sector_size = fat16;
    no_sector_size.sector_size = 0;
    FatGeometry odd_sector_size = fat16;
    odd_sector_size.sector_size = 520;
    FatGeometry odd_cluster = fat16;
    odd_cluster.cluster = 3;
    FatGeometry bad_media = fat16;
    bad_media.media = 0xF1;
    FatGeometry three_fats = fat16;
    three_fats.fats = 3;
    FatGeometry tiny = fat16;
    // The data area starts at sector 545, so the volume would end inside its own root directory.
    tiny.total32 = 500; // below the start of the data area
    // FAT12: 2880 sectors of 512 bytes, one sector per cluster, 9 sectors per FAT.
    FatGeometry fat12;
    // Data starts at sector 1 + 2 * 9 + 14 = 33, which leaves 2847 clusters. At 12 bits an entry
    // they need 4274 bytes, which fit in the 9 sectors (4608 bytes) of one FAT.
    fat12.cluster = 1;
    fat12.root_entries = 224;
    fat12.total16 = 2880;
    fat12.total32 = 0;
    fat12.fat16_length = 9;
    FatGeometry fat12_no_root = fat12;
    fat12_no_root.root_entries = 0;
    // FAT32: 8 GiB of 4 KiB clusters.
    FatGeometry fat32;
    // Data starts at sector 32 + 2 * 16368 = 32768, which leaves 2093056 clusters of 8 sectors.
    // Their 4-byte entries take 16353 sectors, so the FAT length given has room to spare.
    fat32.cluster = 8;
    fat32.reserved = 32;
    fat32.root_entries = 0;
    fat32.fat16_length = 0;
    fat32.total32 = 16777216;
    fat32.fat32_length = 16368;
    fat32.root_cluster = 2;
    FatGeometry fat32_root_outside = fat32;
    // Cluster numbers start at 2, so the last one in this volume is 2093057.
    fat32_root_outside.root_cluster = 0x7FFFFFFF;
    FatGeometry fat32_with_root_entries = fat32;
    // A FAT32 root directory is a cluster chain, so a fixed root area contradicts the rest of the
    // header.
    fat32_with_root_entries.root_entries = 512;

    // The size serves as both the expected result and the verdict: a row with 0 is run as a
    // refused case. The other sizes are sectors times 512, for example 2880 * 512 = 1474560.
    struct Row {
        const char *name;
        FatGeometry g;
        uint64_t size; // 0: refused
    } rows[] = {
        {"FAT16", fat16, 134217728},
        {"FAT16 with a FAT one sector short", short_fat, 0},
        {"EB jump without 90", bad_jump, 0},
        {"no sector size", no_sector_size, 0},
        {"sector size not a multiple of 512", odd_sector_size, 0},
        {"3 sectors per cluster", odd_cluster, 0},
        {"media F1", bad_media, 0},
        {"three FATs", three_fats, 0},
        {"fewer sectors than the FATs take", tiny, 0},
        {"FAT12", fat12, 1474560},
        {"FAT12 without root entries", fat12_no_root, 0},
        {"FAT32", fat32, 8589934592ULL},
        {"FAT32 root cluster past the clusters", fat32_root_outside, 0},
        {"FAT32 with root entries", fat32_with_root_entries, 0},
    };
    for (const Row &row : rows) {
        // The address comparison holds for the first row only, and works because the loop takes
        // rows by reference. The signature is therefore given once, with a volume that is
        // accepted.
        const Result r = run_case({.name = row.name,
                                   .bytes = fat_boot(row.g),
                                   .format = &file_hint_fat,
                                   .accepted = row.size != 0,
                                   .signature = &row == rows ? Signature{510, 2} : Signature{}});
        if (row.size != 0) {
            EXPECT_EQ(r.calculated_file_size, row.size) << row.name;
        }
    }
    // A volume smaller than what lies before the next header is cut to its size.
    FatGeometry floppy = fat12;
    // With one reserved sector, two FATs of one sector and one sector of root entries, data starts
    // at sector 4. The 124 clusters left need 189 bytes of FAT, so the shrunken geometry is still
    // consistent.
    floppy.total16 = 128; // 64 KiB
    floppy.fat16_length = 1;
    floppy.root_entries = 16;
    run_case({.name = "small FAT12 kept at its size", .bytes = fat_boot(floppy), .format = &file_hint_fat,
              .size = 65536, .after = 131072});
}

// An ext2 superblock (1024 bytes): blocks, block size 1024 << log, group number.
Bytes ext2_super(uint32_t blocks, uint32_t log_block_size, uint16_t group = 0) {
    // Offset 20 holds the first data block. The superblock lies at byte 1024 of the volume, which
    // is block 1 with 1 KiB blocks but inside block 0 with larger ones, so the value follows from
    // the block size. The magic is at 56 and the free block count, fixed at 10, at 12.
    Writer w(1024);
    w.le32(0, 16).le32(4, blocks).le32(12, 10).le32(16, 5).le32(20, log_block_size == 0 ? 1 : 0);
    w.le32(24, log_block_size).le32(32, 8192).bytes(56, {0x53, 0xEF}).le16(58, 1).le16(60, 1);
    w.le16(90, group);
    return w.b;
}

// A file system: its first 1024 bytes, then the superblock.
Bytes ext2_fs(uint32_t blocks, uint32_t log_block_size, uint16_t group = 0) {
    // The leading 1024 bytes move the magic from offset 56 to 1080, the offset of the file system
    // signature in the cases below. Only 2048 bytes are built; the size expected comes from the
    // block count and not from this buffer.
    Bytes b(1024, 0);
    const Bytes sb = ext2_super(blocks, log_block_size, group);
    b.insert(b.end(), sb.begin(), sb.end());
    return b;
}

// A directory block starting with "." (inode) and "..".
Bytes ext2_dir(uint32_t inode, const char *second = "..") {
    // The first record is 12 bytes long, with name length 1 and type 2 (directory). The second
    // starts at 12 and spans 1012, so the two fill the 1024-byte block exactly. Exactly two bytes
    // of the second name are copied, so a replacement must have at least two.
    Writer w(1024);
    w.le32(0, inode).bytes(4, {0x0C, 0x00, 0x01, 0x02, '.', 0x00, 0x00, 0x00});
    w.le32(12, 2).le16(16, 1012).u8(18, 2).u8(19, 2).raw(20, second, 2);
    return w.b;
}

// Superblocks and directory blocks go through one format record, file_hint_ext2_sb, with
// signatures at 56 and at 4; whole file systems go through file_hint_ext2_fs.
TEST(ExtStructures, SuperblocksDirectoriesAndFileSystems) {
    Bytes bad_magic = ext2_super(8192, 0);
    bad_magic[57] = 0xEE;
    // Sets the low half of the free block count, making it 65535 against 8192 blocks.
    Bytes too_many_free = ext2_super(8192, 0);
    too_many_free[12] = 0xFF;
    too_many_free[13] = 0xFF;
    // Both file systems come to 65536 bytes, as 64 blocks of 1 KiB and as 16 of 4 KiB, so a block
    // size shift that was ignored would show in the second. A nonzero group number marks a
    // superblock copy, which does not start a volume and must be refused.
    run_cases({
        {.name = "superblock", .bytes = ext2_super(8192, 0), .format = &file_hint_ext2_sb,
         .signature = {56, 2}},
        {.name = "superblock with more free blocks than blocks", .bytes = too_many_free,
         .format = &file_hint_ext2_sb, .accepted = false},
        {.name = "superblock with a block size shift of 40", .bytes = ext2_super(8192, 40),
         .format = &file_hint_ext2_sb, .accepted = false},
        {.name = "directory block", .bytes = ext2_dir(2), .format = &file_hint_ext2_sb, .size = 512,
         .signature = {4, 8}},
        {.name = "directory block without ..", .bytes = ext2_dir(2, ".x"), .format = &file_hint_ext2_sb,
         .accepted = false},
        {.name = "file system", .bytes = ext2_fs(64, 0), .format = &file_hint_ext2_fs, .size = 65536,
         .signature = {1080, 2}},
        {.name = "file system with 4 KiB blocks", .bytes = ext2_fs(16, 2), .format = &file_hint_ext2_fs,
         .size = 65536},
        {.name = "backup superblock", .bytes = ext2_fs(64, 0, 1), .format = &file_hint_ext2_fs,
         .accepted = false},
        {.name = "file system with a block size shift of 32", .bytes = ext2_fs(64, 32),
         .format = &file_hint_ext2_fs, .accepted = false},
    });
}

// A superblock the size is taken from is read 64-bit: 2^32 - 1 blocks of 64 KiB.
TEST(ExtStructures, FileSystemSizeDoesNotWrap) {
    // A shift of 6 gives blocks of 1024 << 6 = 65536 bytes. Multiplied in 32 bits, the size would
    // come out as 0xFFFF0000.
    const Result r = carve(&file_hint_ext2_fs, in_filler(ext2_fs(0xFFFFFFFFu, 6)), 512);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.calculated_file_size, 0xFFFFFFFFull * 65536);
}

// A file system in progress ignores the same file system's header met inside it while its
// copy so far still passes its check; any other superblock ends it.
TEST(ExtStructures, SameFileSystemInsideOneInProgress) {
    // The file in progress is set up by hand: its size of 65536 is what the header in fs gives (64
    // blocks of 1 KiB), while the second header, with 128 blocks, gives 131072. Each lookup gets
    // its own idle record, so nothing set by the first can affect the second.
    const RecognizerIndex index({&file_hint_ext2_fs});
    const Bytes fs = ext2_fs(64, 0);
    file_recovery_t current = index.in_progress(&file_hint_ext2_fs);
    current.blocksize = 512;
    current.file_check = file_check_size;
    current.calculated_file_size = 65536;
    // The temporary file removes itself when it is closed, so the fclose at the end is the only
    // cleanup needed.
    current.handle = tmpfile();
    ASSERT_NE(current.handle, nullptr);
    const Bytes part(4096, 0);
    fwrite(part.data(), 1, part.size(), current.handle);
    current.file_size = part.size(); // shorter than its size: its check rejects it as it stands
    file_recovery_t fresh = idle_record();
    EXPECT_EQ(index.lookup(fs.data(), fs.size(), fresh, &current), nullptr);
    const Bytes other = ext2_fs(128, 0);
    file_recovery_t fresh2 = idle_record();
    EXPECT_NE(index.lookup(other.data(), other.size(), fresh2, &current), nullptr);
    fclose(current.handle);
}

// The renames read the found file by its recorded name; it names no file on disk, so the
// name stays as it was.
TEST(ExtStructures, RenamesKeepTheNameWithoutAFile) {
    // Both renames work on the same record, so the second check also depends on the first call
    // having left the name alone.
    file_recovery_t fr = idle_record();
    snprintf(fr.filename, sizeof(fr.filename), "%s", "/nonexistent/f0000001.ext");
    file_rename_ext(&fr);
    EXPECT_STREQ(fr.filename, "/nonexistent/f0000001.ext");
    file_rename_extdir(&fr);
    EXPECT_STREQ(fr.filename, "/nonexistent/f0000001.ext");
}

// An ISO 9660 image: the primary volume descriptor at 32768 with both-endian sizes.
Bytes iso_image(uint32_t blocks_le, uint32_t blocks_be, uint16_t block_le = 2048, uint16_t block_be = 2048) {
    // The descriptor is in sector 16 of 2048 bytes. Its volume size stands at 32768 + 80 and its
    // block size at 32768 + 128, each stored little-endian and then big-endian. Taking the two
    // halves as separate arguments lets a test make them disagree. The descriptor in sector 17, of
    // type 0xFF, ends the list.
    Writer w(40960);
    w.bytes(32768, {0x01, 'C', 'D', '0', '0', '1', 0x01});
    w.le32(32848, blocks_le).be32(32852, blocks_be).le16(32896, block_le).be16(32898, block_be);
    w.bytes(34816, {0xFF, 'C', 'D', '0', '0', '1', 0x01});
    return w.b;
}

// 20 blocks of 2048 bytes make 40960, the length of the crafted image. When either pair of fields
// disagrees the image is still accepted, but no size is taken from it and it stays as carved. 16
// blocks end at 32768, just where the descriptor starts, so that volume could not hold its own
// descriptor. The largest values pass the header check and are only rejected by the final size of
// 0.
TEST(IsoImage, SizeFromTheVolumeDescriptor) {
    run_cases({
        {.name = "iso", .bytes = iso_image(20, 20), .format = &file_hint_iso, .size = 40960,
         .min_filesize = 33280, .signature = {32768, 6}},
        {.name = "sizes disagree", .bytes = iso_image(20, 21), .format = &file_hint_iso, .size = CARVED,
         .min_filesize = 33280},
        {.name = "block sizes disagree", .bytes = iso_image(20, 20, 2048, 512), .format = &file_hint_iso,
         .size = CARVED, .min_filesize = 33280},
        {.name = "smaller than its system area", .bytes = iso_image(16, 16), .format = &file_hint_iso,
         .accepted = false},
        {.name = "larger than the disk", .bytes = iso_image(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 0xFFFF),
         .format = &file_hint_iso, .size = 0},
    });
}

// The magic is copied as four raw bytes because it contains a zero, at which a C string would
// stop. The numbers are big-endian, as HFS+ stores them.
Bytes hfsp_header(const char *magic, uint32_t block_size, uint32_t total, uint32_t free_blocks) {
    Writer w(1024);
    w.raw(0, magic, 4).be32(40, block_size).be32(44, total).be32(48, free_blocks);
    return w.b;
}

// The HX row has as many free blocks as blocks, the highest count allowed; 11 free out of 10 is
// refused. Its block size of 512 is accepted too, while 1000 is not a power of two.
TEST(HfsPlus, VolumeHeaders) {
    const char hplus[4] = {'H', '+', 0, 4};
    const char hx[4] = {'H', 'X', 0, 5};
    run_cases({
        {.name = "H+", .bytes = hfsp_header(hplus, 4096, 1000, 10), .format = &file_hint_hfsp,
         .signature = {0, 4}},
        {.name = "HX", .bytes = hfsp_header(hx, 512, 1000, 1000), .format = &file_hint_hfsp,
         .signature = {0, 4}},
        {.name = "block size 1000", .bytes = hfsp_header(hplus, 1000, 1000, 10), .format = &file_hint_hfsp,
         .accepted = false},
        {.name = "no block size", .bytes = hfsp_header(hplus, 0, 1000, 10), .format = &file_hint_hfsp,
         .accepted = false},
        {.name = "more free blocks than blocks", .bytes = hfsp_header(hx, 4096, 10, 11),
         .format = &file_hint_hfsp, .accepted = false},
    });
}

// An EnCase segment: the header with its segment number, sections, and a last section
// descriptor of the given type at descriptor_at.
Bytes e01_segment(uint16_t segment, const char *last_section, size_t descriptor_at = 1000) {
    // A section descriptor is 76 bytes long and starts with its type name, so the buffer ends
    // exactly where the last descriptor does: 1000 + 76 = 1076 by default.
    Writer w(descriptor_at + 76);
    w.bytes(0, {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00, 0x01}).le16(9, segment);
    w.str(13, "header").str(200, "next"); // an earlier descriptor: not the last
    w.str(descriptor_at, last_section);
    return w.b;
}

// The hundreds of the segment number pick the letter, counted from E, and the rest gives the two
// digits: 123 is one past E with 23, so F23, and 2199 is 21 past E with 99, so Z99. The size runs
// to the end of the last "next" descriptor even if a "done" follows: segment 123 has "next" at 200
// and "done" at 1000, and ends at 200 + 76 = 276.
TEST(EnCase, SegmentsAndTheirEnd) {
    run_cases({
        {.name = "segment 1", .bytes = e01_segment(1, "next"), .format = &file_hint_e01, .extension = "E01",
         .size = 1076, .signature = {0, 9}},
        {.name = "segment 10", .bytes = e01_segment(10, "next"), .format = &file_hint_e01, .extension = "E10",
         .size = 1076},
        {.name = "segment 123", .bytes = e01_segment(123, "done"), .format = &file_hint_e01,
         .extension = "F23", .size = 276},
        {.name = "last segment", .bytes = e01_segment(2199, "next"), .format = &file_hint_e01,
         .extension = "Z99", .size = 1076},
        // Past "Z" the letter would be "[", "\" or a byte above 0x7F.
        {.name = "segment 2200", .bytes = e01_segment(2200, "next"), .format = &file_hint_e01,
         .accepted = false},
        {.name = "segment 65535", .bytes = e01_segment(65535, "next"), .format = &file_hint_e01,
         .accepted = false},
    });
    // Only "done": the segment ends after it.
    Writer done(600);
    // With no "next" present the "done" descriptor is used, giving 500 + 76 = 576.
    done.bytes(0, {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00, 0x01}).le16(9, 3).str(500, "done");
    run_case({.name = "done only", .bytes = done.b, .format = &file_hint_e01, .extension = "E03", .size = 576});
    Writer none(600);
    // The header alone is enough to be accepted, but without a descriptor there is no end to find,
    // and the file is dropped with size 0.
    none.bytes(0, {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00, 0x01}).le16(9, 3);
    run_case({.name = "no section descriptor", .bytes = none.b, .format = &file_hint_e01, .extension = "E03",
              .size = 0});
}

// Each segment found keeps its own extension when later segments are found.
TEST(EnCase, EachFileKeepsItsExtension) {
    const Bytes first = e01_segment(1, "next");
    const Bytes second = e01_segment(2, "next");
    file_recovery_t a = idle_record(), b = idle_record();
    // Both headers are checked before either extension is compared. If the extension text were
    // kept in one shared buffer, the second call would turn the first record's into E02.
    ASSERT_EQ(header_check_e01(first.data(), first.size(), 0, nullptr, &a), 1);
    ASSERT_EQ(header_check_e01(second.data(), second.size(), 0, nullptr, &b), 1);
    EXPECT_STREQ(a.extension, "E01");
    EXPECT_STREQ(b.extension, "E02");
}

// The marker is a pair of words whose XOR must be the fixed magic, so the first may have any
// value; 0x12345678 is paired with 0x2EB5E18D. Passing another magic gives a pair that does not
// match.
Bytes ecryptfs_header(uint64_t size, uint32_t marker1 = 0x12345678, uint32_t magic = 0x3C81B7F5) {
    Writer w(8192);
    w.be64(0, size).be32(8, marker1).be32(12, marker1 ^ magic).u8(16, 4);
    return w.b;
}

TEST(Ecryptfs, PlaintextSizeBoundsTheFile) {
    // The encrypted file is larger than its plaintext, so the size in the header is a lower bound
    // and the cut comes 1 MiB after it. The 8192-byte header alone is longer than 5000 but far
    // below 5000 + 1048576, so the first case stays as carved. A file that ends before its 1000000
    // bytes of plaintext is rejected.
    run_cases({
        {.name = "ecryptfs", .bytes = ecryptfs_header(5000), .format = &file_hint_ecryptfs, .size = CARVED,
         .min_filesize = 5000, .signature = {0, 2}},
        {.name = "carved 2 MiB past its size", .bytes = ecryptfs_header(5000), .format = &file_hint_ecryptfs,
         .size = 5000 + 1048576, .after = 2 * 1048576},
        {.name = "carved shorter than its size", .bytes = ecryptfs_header(1000000), .format = &file_hint_ecryptfs,
         .size = 0, .after = 4096},
        {.name = "plaintext below 23 bytes", .bytes = ecryptfs_header(22), .format = &file_hint_ecryptfs,
         .accepted = false},
        {.name = "wrong marker", .bytes = ecryptfs_header(5000, 0x12345678, 0x3C81B7F4),
         .format = &file_hint_ecryptfs, .accepted = false},
        {.name = "zeros", .bytes = Bytes(4096, 0), .format = &file_hint_ecryptfs, .accepted = false},
    });
}

// A plaintext size near 2^64 must not wrap the cut.
TEST(Ecryptfs, HugePlaintextSizeRejectsTheFile) {
    file_recovery_t fr = idle_record();
    // Adding the 1 MiB allowance to this size would wrap to 1048565, just below the 1048576 set as
    // the file size, so a wrapped sum would trim the file by 11 bytes instead of rejecting it.
    const Bytes h = ecryptfs_header(UINT64_MAX - 10);
    ASSERT_EQ(header_check_ecryptfs(h.data(), h.size(), 0, nullptr, &fr), 1);
    fr.file_size = 1 << 20;
    file_check_ecryptfs(&fr);
    EXPECT_EQ(fr.file_size, 0u);
}

TEST(SmallImages, HeadersTheSignatureOrAFewFieldsDecide) {
    // The refused headers are copies of accepted ones with a deciding field changed, so the
    // original stays usable in the same table.
    Writer gho(512);
    gho.bytes(0, {0xFE, 0xEF, 0x01}).bytes(8, {0x01, 0x01, 0x00, 0x00});
    Writer gho_bad = gho;
    gho_bad.u8(12, 1);
    Writer hds(512);
    // The name fills 16 bytes and the number after it 4 more, which together make the 20-byte
    // signature. The geometry agrees with itself: 16 * 1024 * 32 = 524288 sectors.
    hds.str(0, "WithoutFreeSpace").le32(16, 2).le32(20, 16).le32(24, 1024).le32(28, 32).le32(36, 524288);
    Writer hds_no_heads = hds;
    hds_no_heads.le32(20, 0);
    Writer hds_no_sectors = hds;
    hds_no_sectors.le32(36, 0);
    Writer gi(512);
    // The size expected is the value at 12 plus 20, so 3000 gives 3020.
    gi.bytes(0, {0xDA, 0xDA, 0xFE, 0xFE, 0x00, 0x06, 0x1C, 0x04, 0x00, 0x04, 0x00, 0x00}).le32(12, 3000);
    Writer gi_huge = gi;
    // The two words form the 64-bit value 0xFFFFFFFFFFFFFFF0. Adding 20 would wrap it to 4, a size
    // smaller than the header.
    gi_huge.le32(12, 0xFFFFFFF0u).le32(16, 0xFFFFFFFFu);
    Writer sparse(512);
    sparse.str(0, "encrcdsa");
    Writer fbf(512);
    fbf.str(0, "SymBakUp  1.0\n\x1a\x01");
    run_cases({
        {.name = "ghost", .bytes = gho.b, .format = &file_hint_gho, .size = CARVED, .signature = {0, 3}},
        {.name = "ghost without zeros at 12", .bytes = gho_bad.b, .format = &file_hint_gho, .accepted = false},
        {.name = "parallels", .bytes = hds.b, .format = &file_hint_hds, .size = CARVED, .signature = {0, 20}},
        {.name = "parallels without heads", .bytes = hds_no_heads.b, .format = &file_hint_hds,
         .accepted = false},
        {.name = "parallels without sectors", .bytes = hds_no_sectors.b, .format = &file_hint_hds,
         .accepted = false},
        {.name = "roxio", .bytes = gi.b, .format = &file_hint_gi, .size = 3020, .signature = {0, 12}},
        {.name = "roxio size that wraps", .bytes = gi_huge.b, .format = &file_hint_gi, .accepted = false},
        {.name = "sparse image", .bytes = sparse.b, .format = &file_hint_filevault, .size = CARVED,
         .signature = {0, 8}},
        {.name = "backup", .bytes = fbf.b, .format = &file_hint_fbf, .size = CARVED, .signature = {0, 16}},
    });
}

} // namespace

// Lists an accepted header for each signature, rebuilt here because the ones in the tests are
// local to them. A format record with two signatures appears twice, as with the superblock and
// directory block of file_hint_ext2_sb and the two HFS+ magics. When a format gains a signature,
// add a header that carries it.
RECOGNIZER_SIGNATURES(disk_image_signatures) {
    const char hplus[4] = {'H', '+', 0, 4};
    const char hx[4] = {'H', 'X', 0, 5};
    Writer gho(512);
    gho.bytes(0, {0xFE, 0xEF, 0x01}).bytes(8, {0x01, 0x01, 0x00, 0x00});
    Writer hds(512);
    hds.str(0, "WithoutFreeSpace").le32(16, 2).le32(20, 16).le32(24, 1024).le32(28, 32).le32(36, 524288);
    Writer gi(512);
    gi.bytes(0, {0xDA, 0xDA, 0xFE, 0xFE, 0x00, 0x06, 0x1C, 0x04, 0x00, 0x04, 0x00, 0x00}).le32(12, 3000);
    Writer sparse(512);
    sparse.str(0, "encrcdsa");
    Writer fbf(512);
    fbf.str(0, "SymBakUp  1.0\n\x1a\x01");
    return {
        {.name = "fat", .bytes = fat_boot(FatGeometry{}), .format = &file_hint_fat, .signature = {510, 2}},
        {.name = "ext superblock", .bytes = ext2_super(8192, 0), .format = &file_hint_ext2_sb,
         .signature = {56, 2}},
        {.name = "ext directory", .bytes = ext2_dir(2), .format = &file_hint_ext2_sb, .signature = {4, 8}},
        {.name = "ext file system", .bytes = ext2_fs(64, 0), .format = &file_hint_ext2_fs,
         .signature = {1080, 2}},
        {.name = "iso", .bytes = iso_image(20, 20), .format = &file_hint_iso, .signature = {32768, 6}},
        {.name = "hfs+", .bytes = hfsp_header(hplus, 4096, 1000, 10), .format = &file_hint_hfsp,
         .signature = {0, 4}},
        {.name = "hfsx", .bytes = hfsp_header(hx, 4096, 1000, 10), .format = &file_hint_hfsp,
         .signature = {0, 4}},
        {.name = "e01", .bytes = e01_segment(1, "next"), .format = &file_hint_e01, .extension = "E01",
         .signature = {0, 9}},
        {.name = "ecryptfs", .bytes = ecryptfs_header(5000), .format = &file_hint_ecryptfs, .signature = {0, 2}},
        {.name = "sparseimage", .bytes = sparse.b, .format = &file_hint_filevault, .signature = {0, 8}},
        {.name = "gho", .bytes = gho.b, .format = &file_hint_gho, .signature = {0, 3}},
        {.name = "hds", .bytes = hds.b, .format = &file_hint_hds, .signature = {0, 20}},
        {.name = "gi", .bytes = gi.b, .format = &file_hint_gi, .signature = {0, 12}},
        {.name = "fbf", .bytes = fbf.b, .format = &file_hint_fbf, .signature = {0, 16}},
    };
}
