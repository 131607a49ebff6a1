// The FAT, NTFS and exFAT recognisers on crafted boot sectors, and every probe on
// damaged copies of real boot sectors (run under the sanitizers: no read outside a
// buffer whatever the bytes say).
#include <gtest/gtest.h>

#include <random>

#include "table/analyse.h"
#include "fs/exfat.h"
#include "fs/fat.h"
#include "logcapture.h"
#include "fs/ntfs.h"
#include "table/parti386.h"
#include "table/partnone.h"
#include "table/test_arch_kit.h"

namespace {

// FAT boot sector for a volume of `sectors` with `spc` sectors a cluster and FATs long
// enough; FAT32 when fat32 is set.
Bytes fat_sector(uint32_t sectors, uint8_t spc, bool fat32) {
    Bytes b(512);
    // Chained writers put each field at its fixed boot sector offset; the FAT count at 16 is 2, so
    // the data area starts only after both copies.
    b.u8(0, 0xEB).u8(1, 0x58).u8(2, 0x90).str(3, "MSWIN4.1").u16(11, 512).u8(13, spc);
    b.u8(16, 2).u8(21, 0xF8).u16(24, 63).u16(26, 255).u8(510, 0x55).u8(511, 0xAA);
    // Reserved sectors, FATs and root directory are not subtracted, so this overstates the
    // clusters slightly and the FATs sized from it are never too short. With 140000 sectors of one
    // cluster each, 140002 entries of 4 bytes give 1093 + 1 = 1094 sectors a FAT.
    const uint32_t clusters = sectors / spc;
    if (fat32) {
        b.u16(14, 32).u32(32, sectors).u32(36, (clusters + 2) * 4 / 512 + 1).u32(44, 2);
        b.str(82, "FAT32   ").str(71, "BSLABEL    ").u8(64, 0x80);
    } else {
        b.u16(14, 1).u16(17, 512).u16(22, (uint16_t)((clusters + 2) * 2 / 512 + 1));
        // A count below 65536 goes in the 16-bit field and a larger one in the 32-bit field, the
        // other staying zero. FAT32 uses the 32-bit field alone, which is why a later case that
        // sets offset 19 on FAT32 is refused.
        if (sectors < 65536) b.u16(19, (uint16_t)sectors); else b.u32(32, sectors);
        b.u8(38, 0x29).str(43, "LABEL      ").str(54, clusters <= 4084 ? "FAT12   " : "FAT16   ");
    }
    return b;
}

// The kind set_FAT_info derives for an exact cluster count.
upart_type_t kind_for_clusters(uint32_t clusters) {
    Bytes b = fat_sector(65536, 1, false);
    // One FAT of 1 sector, no root directory: the first data sector is 2.
    b.u8(16, 1).u16(17, 0).u16(22, 1).u16(19, 0).u32(32, clusters + 2);
    // The total written above is clusters + 2 and data begins at sector 2, so with one sector a
    // cluster exactly the requested number of clusters remains.
    partition_t p{};
    MemDisk disk(std::vector<uint8_t>(4096));
    set_FAT_info(disk.get(), (const struct fat_boot_sector *)b.data(), &p);
    return p.upart_type;
}

// Each pair sits on both sides of a limit: 4084 is the last FAT12 count and 65524 the last FAT16
// count, so an off-by-one in either comparison fails here.
TEST(FatCrafted, ClusterCountsChooseTheKind) {
    EXPECT_EQ(kind_for_clusters(4084), UP_FAT12);
    EXPECT_EQ(kind_for_clusters(4085), UP_FAT16);
    EXPECT_EQ(kind_for_clusters(65524), UP_FAT16);
    EXPECT_EQ(kind_for_clusters(65525), UP_FAT32);
}

TEST(FatCrafted, TestFatCases) {
    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;
        bool fat32;
        int result;
        // Null means that the screen text is not checked, not that nothing may be shown.
        const char *screen;
    } cases[] = {
        {"valid FAT16", [](Bytes &) {}, false, 0, nullptr},
        {"media F0 only warns", [](Bytes &b) { b.u8(21, 0xF0); }, false, 0,
         "check_FAT: Unusual media descriptor (0xf0!=0xf8)\n"},
        {"media F7 fails", [](Bytes &b) { b.u8(21, 0xF7); }, false, 1,
         "check_FAT: Bad media descriptor (0xf7!=0xf8)\n"},
        {"sector size differs from the disk's", [](Bytes &b) { b.u16(11, 4096); }, false, 1,
         "check_FAT: number of bytes per sector mismatches 4096 (FAT) != 512 (HD)\n"},
        {"bad jump", [](Bytes &b) { b.u8(2, 0x00); }, false, 1, "check_FAT: Bad jump in FAT partition\n"},
        {"FAT32 with sectors set", [](Bytes &b) { b.u16(19, 100); }, true, 1,
         "check_FAT: Incorrect size of partition\n"},
        {"FAT32 FAT too short", [](Bytes &b) { b.u32(36, 10); }, true, 1,
         "check_FAT: Incorrect number of sectors per FAT\n"},
        {"no end mark", [](Bytes &b) { b.u8(510, 0); }, false, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The sizes keep each base clearly inside its kind: 32768 sectors at 4 a cluster give
        // about 8170 clusters, and 140000 at 1 give about 137800, above the FAT16 limit. Each case
        // changes a fresh copy, so no damage carries over.
        Bytes b = c.fat32 ? fat_sector(140000, 1, true) : fat_sector(32768, 4, false);
        c.change(b);
        MemDisk disk(std::vector<uint8_t>(1 << 20));
        partition_t p{};
        p.arch = &arch_none;
        // Without the reset, a message left by an earlier case could satisfy the search below.
        screen_buffer_reset();
        EXPECT_EQ(test_FAT(disk.get(), (const struct fat_boot_sector *)b.data(), &p, 0, 0), c.result);
        if (c.screen != nullptr) {
            EXPECT_NE(screen_text().find(c.screen), std::string::npos) << screen_text();
        }
    }
}

TEST(FatCrafted, Fat32LabelFromTheRootDirectory) {
    // Root cluster 2 right after the FATs: a deleted label entry, then (optionally) a label.
    struct Case {
        // Entries end at the first null. The deleted name is split into two literals because a hex
        // escape takes every hex digit after it, and would swallow the E that follows.
        const char *entries[3];
        const char *fsname;
    } cases[] = {
        {{"\xE5" "ELETED    ", nullptr}, "BSLABEL"},
        {{"\xE5" "ELETED    ", "ROOT LABEL ", nullptr}, "ROOT LABEL"},
        {{"BAD?LABEL  ", nullptr}, "BSLABEL"},
        {{"HIGH\x80     ", nullptr}, "BSLABEL"},
    };
    for (const Case &c : cases) {
        Bytes b = fat_sector(140000, 1, true);
        // This must equal the FAT length that fat_sector writes, or the entries land outside the
        // root cluster. Both come to 1094, which puts the root at sector 32 + 2 * 1094 = 2220.
        const uint32_t fat_len = 140000 * 4 / 512 + 1;
        Bytes d(4 << 20);
        d.copy(0, b.b);
        const size_t root = (32 + 2 * (size_t)fat_len) * 512;
        // Directory entries are 32 bytes, and attribute 0x08 at byte 11 marks a volume label. The
        // deleted entry carries it too, so only its first byte tells it from a live label.
        for (size_t i = 0; i < 3 && c.entries[i] != nullptr; i++)
            d.str(root + 32 * i, c.entries[i]).u8(root + 32 * i + 11, 0x08);
        MemDisk disk(d.b);
        partition_t p{};
        set_FAT_info(disk.get(), (const struct fat_boot_sector *)d.data(), &p);
        EXPECT_EQ(p.upart_type, UP_FAT32);
        // Where no root entry is usable, the name falls back to the boot sector's label. Trailing
        // padding is dropped while the space inside ROOT LABEL stays.
        EXPECT_STREQ(p.fsname, c.fsname);
    }
}

TEST(FatCrafted, Fat12EntriesAndDirectoryTest) {
    Bytes d(8192);
    // FAT at sector 1: clusters 2 and 3 share bytes 3..5: FF 0F 00 -> 0xFFF and 0x000;
    // clusters 4 and 5: 34 12 56 -> 0x234 and 0x561.
    d.u8(512 + 3, 0xFF).u8(512 + 4, 0x0F).u8(512 + 6, 0x34).u8(512 + 7, 0x12).u8(512 + 8, 0x56);
    MemDisk disk(d.b);
    partition_t p{};
    // A FAT12 entry n starts at byte n + n / 2; an even n takes the low 12 bits of the 16-bit
    // little-endian word there, an odd n the high 12. Cluster 4 reads 0x1234 at byte 6 and gives
    // 0x234; cluster 5 reads 0x5612 at byte 7 and gives 0x561.
    EXPECT_EQ(get_next_cluster(disk.get(), &p, UP_FAT12, 1, 2), 0xFFFu);
    EXPECT_EQ(get_next_cluster(disk.get(), &p, UP_FAT12, 1, 3), 0x000u);
    EXPECT_EQ(get_next_cluster(disk.get(), &p, UP_FAT12, 1, 4), 0x234u);
    EXPECT_EQ(get_next_cluster(disk.get(), &p, UP_FAT12, 1, 5), 0x561u);
    Bytes dir(64);
    dir.str(0, ".          ").u8(11, 0x10).str(32, "..         ").u8(43, 0x10);
    EXPECT_EQ(is_fat_directory(dir.data()), 1);
    // Byte 43 is the attribute of the second entry (32 + 11). 0x0F marks a long-name entry and
    // lacks the directory bit 0x10, so the pair no longer opens a subdirectory.
    dir.u8(43, 0x0F);
    EXPECT_EQ(is_fat_directory(dir.data()), 0);
}

// The record size byte is signed: a positive value counts clusters, a negative one is a power of
// two in bytes, so -10 means 1024. The 2047 sectors at offset 40 leave out the backup boot sector,
// which makes the volume 2048 sectors long.
Bytes ntfs_sector(int8_t clusters_per_mft_record) {
    Bytes b(512);
    b.u8(0, 0xEB).u8(1, 0x52).u8(2, 0x90).str(3, "NTFS    ").u16(11, 512).u8(13, 8);
    b.u16(24, 63).u16(26, 255).u64(40, 2047).u64(48, 4).u64(56, 128);
    b.u8(64, (uint8_t)clusters_per_mft_record).u8(68, 1).u8(510, 0x55).u8(511, 0xAA);
    return b;
}

TEST(NtfsCrafted, ImplausibleBootSectorsAreNotNtfs) {
    // Clusters here are 4096 bytes, so a record of 2 clusters is 8192 bytes and passes, while 0x7F
    // asks for 520192 bytes and is refused. A shift by 32 would be undefined on a 32-bit value, so
    // it must be refused before the size is computed.
    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;
        int result;
    } cases[] = {
        {"valid, 1024-byte records", [](Bytes &) {}, 0},
        {"total_sect set", [](Bytes &b) { b.u32(32, 1); }, 1},
        {"fats set", [](Bytes &b) { b.u8(16, 1); }, 1},
        {"huge positive record size", [](Bytes &b) { b.u8(64, 0x7F); }, 1},
        {"shift of 32", [](Bytes &b) { b.u8(64, (uint8_t)-32); }, 1},
        {"shift of 127", [](Bytes &b) { b.u8(64, (uint8_t)-128); }, 1},
        {"record of 2 clusters (8 KiB)", [](Bytes &b) { b.u8(64, 2); }, 0},
        {"4096-byte sectors on a 512-byte disk only warn", [](Bytes &b) { b.u16(11, 4096); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = ntfs_sector(-10);
        c.change(b);
        MemDisk disk(std::vector<uint8_t>(2 << 20));
        partition_t p{};
        p.arch = &arch_none;
        EXPECT_EQ(recover_NTFS(disk.get(), (const struct ntfs_boot_sector *)b.data(), &p, 0, 0, 0),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(p.upart_type, UP_NTFS);
        }
    }
    Bytes b = ntfs_sector(-10);
    // 2048 sectors of 4096 bytes make 8388608 bytes, against 1048576 with the disk's 512. That
    // exceeds the 2 MiB disk, and the sector is still accepted.
    b.u16(11, 4096);
    MemDisk disk(std::vector<uint8_t>(2 << 20));
    partition_t p{};
    p.arch = &arch_none;
    ASSERT_EQ(recover_NTFS(disk.get(), (const struct ntfs_boot_sector *)b.data(), &p, 0, 0, 0), 0);
    EXPECT_EQ(p.part_size, 2048u * 4096); // the volume size uses the boot sector's sector size
}

TEST(NtfsCrafted, BackupBootSectorMovesTheVolumeToItsStart) {
    Bytes b = ntfs_sector(-10); // 2048 sectors: 1048576 bytes
    MemDisk disk(std::vector<uint8_t>(2 << 20));
    partition_t p{};
    p.arch = &arch_none;
    // The backup is the volume's last sector: 2047 * 512 = 1048064. The start is found by going
    // back the volume size less one sector, here to 0, and sb_offset keeps the place where the
    // sector was met.
    p.part_offset = 1048064;
    ASSERT_EQ(recover_NTFS(disk.get(), (const struct ntfs_boot_sector *)b.data(), &p, 0, 0, 1), 0);
    EXPECT_EQ(p.part_offset, 0u);
    EXPECT_EQ(p.sb_offset, 1048064u);
    EXPECT_STREQ(p.info, "NTFS found using backup sector, blocksize=4096");
    partition_t q{};
    q.arch = &arch_none;
    // One sector earlier, the same calculation would put the start at -512, before the disk, so
    // the volume is refused.
    q.part_offset = 1048064 - 512;
    LogCapture log;
    EXPECT_EQ(recover_NTFS(disk.get(), (const struct ntfs_boot_sector *)b.data(), &q, 0, 0, 1), 1);
    EXPECT_NE(log.text().find("NTFS partition cannot be added (part_offset<part_size).\n"),
              std::string::npos);
}

// MFT record 3 (the volume record) with a volume-name attribute holding units.
std::vector<uint8_t> volume_disk(const std::vector<uint16_t> &units, uint32_t value_len,
                                 uint32_t attr_len) {
    Bytes d(2 << 20);
    d.copy(0, ntfs_sector(-10).b);
    // That is byte 16384 + 3072 = 19456.
    const size_t rec = 4 * 8 * 512 + 3 * 1024; // mft_lcn 4, 8 sectors a cluster, record 3
    d.str(rec, "FILE").u16(rec + 20, 56);
    const size_t a = rec + 56;
    // Type 0x60 is the volume name, byte 8 being 0 makes it resident, and its value starts 24
    // bytes in. The lengths are written as given, even when they contradict each other, so a
    // caller can craft an overrun.
    d.u32(a, 0x60).u32(a + 4, attr_len).u8(a + 8, 0).u32(a + 16, value_len).u16(a + 20, 24);
    for (size_t i = 0; i < units.size(); i++)
        d.u16(a + 24 + 2 * i, units[i]);
    // The end mark is written last, so attr_len must be at least 24 + 2 * units.size() or it
    // overwrites part of the name.
    d.u32(a + attr_len, 0xFFFFFFFF);
    return d.b;
}

TEST(NtfsCrafted, VolumeNameFromTheVolumeRecord) {
    struct Case {
        // The snowman 0x2603 does not fit one byte, so the name stops before it and the x is lost
        // too. In the last row the value would end at 24 + 64 = 88, past the 40-byte attribute, so
        // no name is taken.
        std::vector<uint16_t> units;
        uint32_t value_len, attr_len;
        const char *fsname;
    } cases[] = {
        {{'T', 'W', 'E', 'L', 'V', 'E', 'C', 'H', 'A', 'R', 'S', '!'}, 24, 48, "TWELVECHARS!"},
        {{'C', 'a', 'f', 0x2603, 'x'}, 10, 40, "Caf"},
        {{'O', 'V', 'E', 'R'}, 64, 40, ""}, // the value overruns its attribute
    };
    for (const Case &c : cases) {
        MemDisk disk(volume_disk(c.units, c.value_len, c.attr_len));
        partition_t p{};
        p.arch = &arch_none;
        // A bad name does not reject the volume: the result is 0 in every case.
        EXPECT_EQ(check_NTFS(disk.get(), &p, 0, 0), 0);
        EXPECT_STREQ(p.fsname, c.fsname);
    }
}

// Both sizes are powers of two: 9 and 3 mean 512-byte sectors and 8 sectors, or 4096 bytes, a
// cluster. The cluster heap starts at sector 256 and the root directory at cluster 4.
Bytes exfat_sector(uint8_t sector_bits, uint8_t cluster_bits) {
    Bytes b(512);
    b.u8(0, 0xEB).u8(1, 0x76).u8(2, 0x90).str(3, "EXFAT   ").u64(72, 16384).u32(80, 128);
    b.u32(84, 128).u32(88, 256).u32(92, 4000).u32(96, 4).u8(108, sector_bits).u8(109, cluster_bits);
    b.u8(510, 0x55).u8(511, 0xAA);
    return b;
}

TEST(ExfatCrafted, BackupAtSectorTwelveOfAWholeDisk) {
    Bytes b = exfat_sector(9, 3);
    MemDisk disk(std::vector<uint8_t>(8 << 20));
    disk.get()->arch = &arch_none;
    partition_t p{};
    // 6144 is 12 * 512: the backup boot region follows the 12 sectors of the main one, so the
    // volume starts 12 sectors earlier, at 0.
    p.part_offset = 6144;
    ASSERT_EQ(recover_exFAT(disk.get(), (const struct exfat_super_block *)b.data(), &p), 0);
    EXPECT_EQ(p.part_offset, 0u);
    EXPECT_EQ(p.sb_offset, 6144u);
    EXPECT_STREQ(p.info, "exFAT found using backup sector, blocksize=4096");
    // The disk holds only zeros, so there is no label entry to read.
    EXPECT_EQ(p.fsname[0], '\0');
}

TEST(ExfatCrafted, ClusterOffsetsIn64BitsAndShiftsChecked) {
    Bytes b = exfat_sector(12, 8); // 4096-byte sectors, 1 MiB clusters
    const auto *eh = (const struct exfat_super_block *)b.data();
    // Cluster 2 is the first of the heap, so its offset is the heap's own start, 256 sectors of
    // 4096 bytes.
    EXPECT_EQ(exfat_cluster_to_offset(eh, 2), 256u << 12);
    // Past 2^32 sectors: (0x10000000 - 2) << 8 does not fit 32 bits.
    const uint64_t sectors = (((uint64_t)0x10000000 - 2) << 8) + 256;
    // The sum is 0xFFFFFFF00; cut to 32 bits it would be 0xFFFFFF00 and point to a wrong but
    // plausible place.
    EXPECT_GT(sectors, 0xFFFFFFFFull);
    EXPECT_EQ(exfat_cluster_to_offset(eh, 0x10000000u), sectors << 12);
    // Clusters are numbered from 2, so for 1 the subtraction would wrap; the result is 0 instead.
    EXPECT_EQ(exfat_cluster_to_offset(eh, 1), 0u);
    MemDisk disk(std::vector<uint8_t>(1 << 20));
    partition_t p{};
    char buf[16];
    // The buffer holds 16 bytes and a cluster is 1 MiB, so the refusal must come before anything
    // is read into it.
    EXPECT_EQ(exfat_read_cluster(disk.get(), &p, eh, buf, 0), -1);
    // Sectors run from 512 to 4096 bytes, 9 to 12 bits, so 8 and 13 lie just outside. 12 + 14 = 26
    // bits would be a 64 MiB cluster, above exFAT's 32 MiB, and shifts of 200 exceed even a 64-bit
    // value.
    const struct {
        uint8_t sector_bits, cluster_bits;
    } refused[] = {{8, 0}, {13, 0}, {12, 14}, {200, 200}};
    for (const auto &r : refused) {
        Bytes bad = exfat_sector(r.sector_bits, r.cluster_bits);
        partition_t q{};
        EXPECT_EQ(recover_exFAT(disk.get(), (const struct exfat_super_block *)bad.data(), &q), 1);
        // The read checks the shifts itself, so it does not depend on recover_exFAT having been
        // called first.
        EXPECT_EQ(exfat_read_cluster(disk.get(), &q, (const struct exfat_super_block *)bad.data(), buf, 2), -1);
    }
}

TEST(ProbesCrafted, DamagedBootSectorsNeverReadOutsideTheirBuffers) {
    // Real boot sectors and superblock areas, with random bytes written over them; the
    // probes must reject or accept them without touching memory past their buffers
    // (ASan reports any such read) and without reading gigabytes.
    std::vector<std::vector<uint8_t>> seeds = {fat_sector(32768, 4, false).b, fat_sector(140000, 1, true).b,
                                               ntfs_sector(-10).b, exfat_sector(9, 3).b};
    // The seed is fixed and the generator's output is set by the C++ standard, so a failing round
    // can be repeated.
    std::mt19937 rng(1234);
    // The disk carries a readable volume record, so an NTFS sector that survives its damage also
    // takes the probe through the name lookup.
    MemDisk disk(volume_disk({'N', 'A', 'M', 'E'}, 8, 40));
    disk.get()->arch = &arch_none;
    int recognised = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> buffer(1536, 0);
        const std::vector<uint8_t> &seed = seeds[round % seeds.size()];
        std::copy(seed.begin(), seed.end(), buffer.begin());
        // One to twelve bytes change, all within the first sector; two writes may hit the same
        // byte or leave its value as it was.
        const int changes = 1 + (int)(rng() % 12);
        for (int i = 0; i < changes; i++)
            buffer[rng() % 512] = (uint8_t)rng();
        partition_t p{};
        p.arch = &arch_none;
        p.part_offset = (rng() % 4) * 512;
        // The counter restarts so that the limit below, 1155072 bytes, covers the three probes of
        // one round.
        memdisk_reset_counters(disk.get());
        recognised += search_type_0(buffer.data(), disk.get(), &p, 0, 0);
        // A second record keeps what search_type_0 filled in from reaching the other two probes.
        partition_t q{};
        q.arch = &arch_none;
        search_type_1(buffer.data(), disk.get(), &q, 0, 0);
        search_type_2(buffer.data(), disk.get(), &q, 0, 0);
        // Nothing read more than one FAT comparison and one root cluster or MFT record.
        EXPECT_LE(memdisk_of(disk.get())->read_bytes, 2u * 1000 * 512 + 65536 + 128 * 512);
    }
    // Both outcomes were exercised.
    EXPECT_GT(recognised, 300);
    // Together the two limits show that the damage is neither so heavy that nearly all sectors are
    // refused nor so light that nearly all pass.
    EXPECT_LT(recognised, 2900);
}

} // namespace
