// The MBR reader and its table checks on crafted sectors, and the handler choice between
// the whole-disk, MBR and GPT handlers.
#include <gtest/gtest.h>

#include "core/crc.h"
#include "logcapture.h"
#include "table/parti386.h"
#include "table/partgpt.h"
#include "table/partnone.h"
#include "table/test_arch_kit.h"
#include "table/velto_marvolin.h"

namespace {

// Builds partition tables byte by byte in 16 MiB memory images, runs the readers over them and
// compares the returned lists and the screen text with the values expected. put_entry, end_mark,
// put_fat16 and put_gpt each write one kind of structure into a Bytes buffer, and the tests
// combine them into a disk. read_mbr then wraps the buffer in a 512-byte-sector disk and calls the
// MBR reader, while the last test lets velto_detect_disk_arch pick the handler. The test that
// receives a list frees it with part_free_list.
constexpr size_t kDisk = 16u << 20; // 16 MiB

// An MBR entry with CHS fields that match its sectors on a 255/63 geometry.
void put_entry(Bytes &d, size_t sector_base, unsigned int slot, uint8_t boot, uint8_t type,
               uint32_t start, uint32_t size, uint64_t base_lba = 0) {
    // sector_base is a byte offset, while start, size and base_lba count sectors. Slot 1 of the
    // MBR therefore begins at byte 446 + 16 = 462.
    const size_t at = sector_base + 446 + 16 * slot;
    // Sector numbers count from 1, and the top two of the ten cylinder bits share the sector byte.
    // For LBA 2048 this gives head 32, sector 33, cylinder 0.
    auto chs = [](uint64_t lba, uint8_t *h, uint8_t *s, uint8_t *c) {
        const uint64_t cyl = lba / (255 * 63);
        *h = (uint8_t)((lba / 63) % 255);
        *s = (uint8_t)((lba % 63 + 1) | ((cyl >> 2) & 0xC0));
        *c = (uint8_t)cyl;
    };
    uint8_t h, s, c;
    d.u8(at, boot).u8(at + 4, type).u32(at + 8, start).u32(at + 12, size);
    // The stored LBA start stays relative, but CHS is absolute, so base_lba is added here only. A
    // logical at 63 behind an EBR at 8192 gets the CHS of 8255.
    chs(base_lba + start, &h, &s, &c);
    d.u8(at + 1, h).u8(at + 2, s).u8(at + 3, c);
    // The end address is the last sector inside the partition: start 2048 with size 2048 ends at
    // 4095.
    chs(base_lba + start + size - 1, &h, &s, &c);
    d.u8(at + 5, h).u8(at + 6, s).u8(at + 7, c);
}

// The two bytes read as 0xAA55 in little-endian order. at is the byte offset of the sector, so the
// same helper marks the MBR, an EBR and a FAT boot sector.
void end_mark(Bytes &d, size_t at) { d.u8(at + 510, 0x55).u8(at + 511, 0xAA); }

// The MemDisk is destroyed on return, so callers may use the list but no longer have a disk to go
// with it.
list_part_t *read_mbr(Bytes &d) {
    MemDisk disk(d.b);
    disk.get()->arch = &arch_i386;
    return read_part_i386(disk.get(), 0, 0);
}

TEST(MbrCrafted, TableChecksFlagTheCraftedCases) {
    struct Case {
        const char *name;
        std::function<void(Bytes &)> build;
        size_t partitions;
        const char *message;
    } cases[] = {
        {"no end mark", [](Bytes &d) { put_entry(d, 0, 0, 0x80, 0x83, 2048, 2048); }, 0,
         "\nPartition sector doesn't have the endmark 0xAA55\n"},
        {"empty table", [](Bytes &d) { end_mark(d, 0); }, 0, "No partition is bootable\n"},
        {"two bootable", [](Bytes &d) {
             // The two ranges are 2048 to 4095 and 4096 to 6143, so they touch without overlapping
             // and only the boot flags are in conflict.
             end_mark(d, 0);
             put_entry(d, 0, 0, 0x80, 0x83, 2048, 2048);
             put_entry(d, 0, 1, 0x80, 0x83, 4096, 2048);
         }, 2, "Only one partition must be bootable\n"},
        {"two FAT16", [](Bytes &d) {
             // Types 0x06 and 0x04 differ, yet both count towards the limit of one primary FAT
             // partition.
             end_mark(d, 0);
             put_entry(d, 0, 0, 0x80, 0x06, 2048, 2048);
             put_entry(d, 0, 1, 0x00, 0x04, 4096, 2048);
         }, 2, "Partition Table contains two or more Primary DOS FAT partitions\n"},
        {"overlap", [](Bytes &d) {
             end_mark(d, 0);
             // The first entry runs from 2048 to 6143 and so covers the whole of the second, 4096
             // to 6143.
             put_entry(d, 0, 0, 0x80, 0x83, 2048, 4096);
             put_entry(d, 0, 1, 0x00, 0x83, 4096, 2048);
         }, 2, "Space conflict between the following two partitions\n"},
        {"start sector 0", [](Bytes &d) {
             end_mark(d, 0);
             put_entry(d, 0, 0, 0x80, 0x83, 2048, 2048);
             // This must follow put_entry, which has just stored 33 in that byte. No LBA
             // translates to sector 0, so the comparison cannot succeed.
             d.u8(446 + 2, 0); // start sector field 0
         }, 1, "\nWarning: Bad starting sector (CHS and LBA don't match)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d(kDisk);
        c.build(d);
        list_part_t *list = read_mbr(d);
        EXPECT_EQ(parts_of(list).size(), c.partitions);
        // The search is for a substring, so a case may print other warnings besides the one it
        // names.
        EXPECT_NE(screen_text().find(c.message), std::string::npos) << screen_text();
        part_free_list(list);
    }
}

TEST(MbrCrafted, ProtectiveEntryIsOneUnrecognisedPrimary) {
    Bytes d(kDisk);
    end_mark(d, 0);
    // Starting at 1 with 32767 sectors, the entry covers the whole image except the MBR itself.
    put_entry(d, 0, 0, 0, 0xEE, 1, (uint32_t)(kDisk / 512 - 1));
    list_part_t *list = read_mbr(d);
    ASSERT_EQ(parts_of(list).size(), 1u);
    EXPECT_EQ(list->part->status, STATUS_PRIM);
    // No file system is recognised here; the name checked next comes from the type byte 0xEE.
    EXPECT_EQ(list->part->upart_type, UP_UNK);
    EXPECT_STREQ(get_partition_typename_i386(list->part), "EFI GPT");
    part_free_list(list);
}

// An extended partition at sector 8192 whose first EBR holds a logical partition and a
// link to a second EBR; the second links back to itself.
TEST(MbrCrafted, ExtendedChainNumbersLogicalsAndStopsOnALoop) {
    Bytes d(kDisk);
    end_mark(d, 0);
    put_entry(d, 0, 0, 0x80, 0x83, 2048, 4096);
    put_entry(d, 0, 1, 0, 0x05, 8192, 40960);
    // These are byte offsets, 4 MiB and 8 MiB into the image, whereas the entries hold sector
    // numbers.
    const size_t ebr1 = 8192 * 512, ebr2 = 16384 * 512;
    end_mark(d, ebr1);
    put_entry(d, ebr1, 0, 0, 0x83, 63, 4096, 8192);      // logical, relative to its EBR
    // 8192 + 8192 = 16384, which is where ebr2 sits. Links count from the start of the extended
    // partition, not from the EBR that holds them.
    put_entry(d, ebr1, 1, 0, 0x05, 8192, 8192, 8192);    // link, relative to the extended
    end_mark(d, ebr2);
    put_entry(d, ebr2, 0, 0, 0x82, 63, 2048, 16384);
    // Read from the second EBR, the value 8192 still resolves to 16384, the very sector being
    // read.
    put_entry(d, ebr2, 1, 0, 0x05, 8192, 8192, 8192);    // the same link again: a loop
    LogCapture log;
    list_part_t *list = read_mbr(d);
    std::vector<unsigned int> logicals;
    unsigned int links = 0;
    for (const partition_t *p : parts_of(list)) {
        if (p->status == STATUS_LOG) {
            logicals.push_back(p->order);
            EXPECT_EQ(p->part_offset % 512, 0u);
        }
        if (p->status == STATUS_EXT_IN_EXT) {
            links++;
            // Only the first link is in the list; the repeated one ends the walk and adds nothing,
            // which the count of links confirms.
            EXPECT_EQ(p->part_offset, 16384u * 512);
            EXPECT_EQ(p->order, 6u); // the next logical number, not consumed
        }
    }
    // Logicals are numbered from 5 because 1 to 4 belong to the four primary slots.
    EXPECT_EQ(logicals, (std::vector<unsigned int>{5, 6}));
    EXPECT_EQ(links, 1u);
    const std::vector<const partition_t *> parts = parts_of(list);
    // The five are the primary, the extended, logical 5, the link and logical 6, in order of
    // offset. The size is asserted first because the lines below index into the vector.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[2]->part_offset, (8192u + 63) * 512);
    EXPECT_EQ(parts[4]->part_offset, (16384u + 63) * 512);
    part_free_list(list);
}

TEST(MbrCrafted, LinkEqualToTheExtendedPartitionIsMergedAndEndsTheChain) {
    Bytes d(kDisk);
    end_mark(d, 0);
    put_entry(d, 0, 0, 0x80, 0x05, 8192, 40960);
    const size_t ebr1 = 8192 * 512;
    end_mark(d, ebr1);
    // Start 0 relative to 8192 with size 40960 is exactly the range of the extended partition.
    // Following such a link would lead back to the same EBR.
    put_entry(d, ebr1, 0, 0, 0x05, 0, 40960, 8192);
    list_part_t *list = read_mbr(d);
    EXPECT_EQ(parts_of(list).size(), 1u);
    EXPECT_NE(screen_text().find("Must be in extended partition\n"), std::string::npos);
    part_free_list(list);
}

TEST(MbrCrafted, ExtendedBootRecordsAreReadAs512BytesOnLargeSectors) {
    // 4096-byte sectors: the EBR is the first 512 bytes of its sector.
    Bytes d(kDisk);
    end_mark(d, 0);
    // The CHS bytes stay zero, since this test looks only at the list. With 4096-byte sectors,
    // start 1024 is byte 4194304.
    d.u8(446 + 4, 0x05).u32(446 + 8, 1024).u32(446 + 12, 4096);
    const size_t ebr = 1024 * 4096;
    // The mark goes to bytes 510 and 511 of the 4096-byte sector, not to its last two bytes.
    end_mark(d, ebr);
    d.u8(ebr + 446 + 4, 0x83).u32(ebr + 446 + 8, 16).u32(ebr + 446 + 12, 256);
    // read_mbr takes no sector size, so the disk is made here and the reader called directly.
    MemDisk disk(d.b, 4096);
    list_part_t *list = read_part_i386(disk.get(), 0, 0);
    const std::vector<const partition_t *> parts = parts_of(list);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1]->status, STATUS_LOG);
    // Logical starts count in the disk's own sectors too: 1040 * 4096 = 4259840 bytes.
    EXPECT_EQ(parts[1]->part_offset, (1024u + 16) * 4096);
    EXPECT_EQ(parts[1]->part_size, 256u * 4096);
    part_free_list(list);
}

// A FAT16 boot sector (one sector a cluster, media 0xF8, 2 FATs, 512 root entries) for
// a volume of sectors.
void put_fat16(Bytes &d, size_t at, uint32_t sectors, const char *label) {
    // Each cluster takes two bytes in the FAT, and two entries are reserved. For 16384 sectors
    // this is 32772 / 512 + 1 = 65 sectors per FAT, enough even if every sector were a cluster.
    const uint16_t fat_length = (uint16_t)(((uint64_t)sectors + 2) * 2 / 512 + 1);
    d.u8(at, 0xEB).u8(at + 1, 0x3C).u8(at + 2, 0x90).str(at + 3, "MSWIN4.1");
    d.u16(at + 11, 512).u8(at + 13, 1).u16(at + 14, 1).u8(at + 16, 2).u16(at + 17, 512);
    // A 16-bit sector count of 0 tells the reader to take the 32-bit count at offset 32.
    d.u16(at + 19, 0).u8(at + 21, 0xF8).u16(at + 22, fat_length).u16(at + 24, 63).u16(at + 26, 255);
    d.u32(at + 32, sectors).u8(at + 38, 0x29).str(at + 43, label).str(at + 54, "FAT16   ");
    end_mark(d, at);
}

// A GPT with one basic-data entry at first_lba (both headers and arrays).
void put_gpt(Bytes &d, uint64_t first_lba, uint64_t last_lba) {
    const uint64_t sectors = d.b.size() / 512;
    // 128 entries of 128 bytes fill 16384 bytes, or 32 sectors.
    Bytes table(16384);
    const efi_guid_t type = GPT_ENT_TYPE_MS_BASIC_DATA;
    std::vector<uint8_t> t(16);
    memcpy(t.data(), &type, 16);
    // The last LBA is inclusive, so 2048 to 2048 + 16383 holds 16384 sectors. The unique GUID at
    // byte 16 only needs to differ from zero.
    table.copy(0, t).u8(16, 1).u64(32, first_lba).u64(40, last_lba);
    // The start value of all ones and the final inversion that GPT's CRC-32 needs are both
    // supplied by the caller.
    const uint32_t table_crc = ~get_crc32(table.data(), 16384, 0xFFFFFFFF);
    auto header = [&](uint64_t self, uint64_t alt, uint64_t table_lba) {
        Bytes h(512);
        h.str(0, "EFI PART").u32(8, 0x00010000).u32(12, 92).u64(24, self).u64(32, alt);
        // Usable sectors start at 34, after the MBR, the header and 32 table sectors; the same
        // room is kept at the end for the backup.
        h.u64(40, 34).u64(48, sectors - 34).u64(72, table_lba).u32(80, 128).u32(84, 128);
        h.u32(88, table_crc);
        // The header CRC comes last because it covers every other field, table_crc included, and
        // its own four bytes must still be zero while it is computed.
        h.u32(16, ~get_crc32(h.data(), 92, 0xFFFFFFFF));
        d.copy(self * 512, h.b);
        d.copy(table_lba * 512, table.b);
    };
    header(1, sectors - 1, 2);
    // The backup is mirrored: its header is in the last sector, 32767, and its table in the 32
    // sectors before it, from 32735.
    header(sectors - 1, 1, sectors - 33);
}

// The handler that recognises more file systems wins; a tie goes to the MBR handler and an image
// with nothing in it to the GPT handler. In the whole-disk case the boot sector carries the same
// end mark as an MBR, so the mark alone cannot decide.
TEST(MbrCrafted, HandlerChoiceFollowsTheRecognisedCounts) {
    struct Case {
        const char *name;
        std::function<void(Bytes &)> build;
        const arch_fnct_t *chosen;
    } cases[] = {
        {"file system on the whole disk", [](Bytes &d) { put_fat16(d, 0, (uint32_t)(kDisk / 512), "WHOLE"); },
         &arch_none},
        {"MBR with one FAT16", [](Bytes &d) {
             end_mark(d, 0);
             put_entry(d, 0, 0, 0x80, 0x06, 2048, 16384);
             put_fat16(d, 2048 * 512, 16384, "ONE");
         }, &arch_i386},
        {"protective MBR and GPT", [](Bytes &d) {
             end_mark(d, 0);
             put_entry(d, 0, 0, 0, 0xEE, 1, (uint32_t)(kDisk / 512 - 1));
             put_gpt(d, 2048, 2048 + 16383);
             put_fat16(d, 2048 * 512, 16384, "GPTONE");
         }, &arch_gpt},
        {"both tables, one recognised each: a tie", [](Bytes &d) {
             end_mark(d, 0);
             put_entry(d, 0, 0, 0x80, 0x06, 2048, 16384);
             // Both tables describe the same FAT16 volume at sector 2048, so each handler
             // recognises exactly one partition.
             put_gpt(d, 2048, 2048 + 16383);
             put_fat16(d, 2048 * 512, 16384, "TIE");
         }, &arch_i386},
        {"nothing at all", [](Bytes &) {}, &arch_gpt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d(kDisk);
        c.build(d);
        MemDisk disk(d.b);
        // No handler is set beforehand; the detection stores its choice in disk->arch, which is
        // compared by address.
        velto_detect_disk_arch(disk.get());
        EXPECT_EQ(disk.get()->arch, c.chosen) << disk.get()->arch->part_name;
    }
}

} // namespace
