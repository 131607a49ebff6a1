// Recognisers on crafted superblocks, for the kinds no Debian tool makes (md, LVM, UFS,
// BSD and Solaris x86 labels, System V, BeFS, HPFS, NetWare, VMFS, WBFS, FATX, ReFS, ZFS,
// HFS+, ReiserFS 4) and for the edge cases of the others; and the bounds every recogniser
// keeps on hostile bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/bfs.h"
#include "fs/bsd.h"
#include "fs/btrfs.h"
#include "fs/cramfs.h"
#include "fs/ext2.h"
#include "fs/fatx.h"
#include "disk/fnctdsk.h"
#include "fs/gfs2.h"
#include "fs/hfs.h"
#include "fs/hfsp.h"
#include "fs/hpfs.h"
#include "fs/iso.h"
#include "fs/jfs.h"
#include "logcapture.h"
#include "fs/luks.h"
#include "fs/lvm.h"
#include "fs/md.h"
#include "memdisk.h"
#include "fs/netware.h"
#include "table/partnone.h"
#include "fs/refs.h"
#include "fs/rfs.h"
#include "fs/sun.h"
#include "fs/swap.h"
#include "fs/sysv.h"
#include "fs/ufs.h"
#include "fs/vmfs.h"
#include "fs/wbfs.h"
#include "fs/xfs.h"
#include "fs/zfs.h"

namespace {

// Little- and big-endian puts into a byte vector.
struct Bytes {
    // The size is fixed at construction, and everything starts as zero. The put methods don't
    // check offsets, so the whole field must lie below that size. The zero fill also ends the
    // strings placed by str().
    std::vector<uint8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    // Each put returns the object itself, so a whole superblock can be built in one chained
    // statement. The low byte goes first: 0xEF53 at 56 is stored as 0x53 at 56 and 0xEF at 57.
    Bytes &le16(size_t o, uint16_t v) { b[o] = v & 0xFF; b[o + 1] = v >> 8; return *this; }
    Bytes &le32(size_t o, uint32_t v) { for (int i = 0; i < 4; i++) b[o + i] = (v >> (8 * i)) & 0xFF; return *this; }
    Bytes &le64(size_t o, uint64_t v) { for (int i = 0; i < 8; i++) b[o + i] = (v >> (8 * i)) & 0xFF; return *this; }
    Bytes &be16(size_t o, uint16_t v) { b[o] = v >> 8; b[o + 1] = v & 0xFF; return *this; }
    // The shift runs down from 24 to 0, so the high byte lands at the lowest offset.
    Bytes &be32(size_t o, uint32_t v) { for (int i = 0; i < 4; i++) b[o + i] = (v >> (8 * (3 - i))) & 0xFF; return *this; }
    Bytes &be64(size_t o, uint64_t v) { for (int i = 0; i < 8; i++) b[o + i] = (v >> (8 * (7 - i))) & 0xFF; return *this; }
    // Copies the characters without a terminator. The field ends properly only where the next byte
    // is already zero, and a mark that contains non-text bytes has to be completed through b.
    Bytes &str(size_t o, const char *s) { memcpy(&b[o], s, strlen(s)); return *this; }
    // Copies the whole of the other buffer, so o plus its size must not exceed this buffer's size.
    // Fields put here earlier within that range are overwritten.
    Bytes &put(size_t o, const Bytes &other) { memcpy(&b[o], other.b.data(), other.b.size()); return *this; }
    const unsigned char *data() const { return b.data(); }
    // Views the bytes in place, without a copy. The pointer is good only while this object lives.
    // A temporary such as md1(8).as<T>() lasts until the end of the full expression, which covers
    // the call it is passed to.
    template <class T> const T *as() const { return reinterpret_cast<const T *>(b.data()); }
};

// Owns an in-memory disk for the length of a scope, so a failing ASSERT that leaves the test early
// still releases it.
struct Disk {
    disk_t *d;
    explicit Disk(const Bytes &bytes) : d(memdisk_new(bytes.b, 512)) {}
    // The disk is released through its own clean function. That is why copying is deleted below:
    // two owners would clean the same disk twice.
    ~Disk() { d->clean(d); }
    Disk(const Disk &) = delete;
    Disk &operator=(const Disk &) = delete;
};

// Owns a partition_t. Tests hand p.p to the engine's functions and read the results back through
// operator->.
struct Part {
    partition_t *p;
    // Offset and size are in bytes and default to 0. Several checks word their text differently
    // when the size is 0, so a test that leaves it out is choosing that case.
    explicit Part(uint64_t offset = 0, uint64_t size = 0) : p(partition_new(&arch_none)) {
        p->part_offset = offset;
        p->part_size = size;
    }
    // The partition is released with free(), not delete, and a copy would free the same pointer
    // twice.
    ~Part() { free(p); }
    Part(const Part &) = delete;
    Part &operator=(const Part &) = delete;
    partition_t *operator->() { return p; }
};

// ---------------------------------------------------------------------------------------
// md
// ---------------------------------------------------------------------------------------
constexpr uint32_t MD_MAGIC = 0xA92B4EFC;

// Builds a version 1 md superblock. super_offset is the sector at which the superblock says it
// lies, so a caller placing it at byte 4096 passes 8. With be set, each number is stored
// big-endian while the texts stay the same.
Bytes md1(uint64_t super_offset, bool be = false) {
    Bytes s(4096);
    // Both branches yield a Bytes reference, so the conditional can stand as a statement. Every
    // multi-byte field must go through these helpers or the two byte orders would drift apart.
    auto p32 = [&](size_t o, uint32_t v) { be ? s.be32(o, v) : s.le32(o, v); };
    auto p64 = [&](size_t o, uint64_t v) { be ? s.be64(o, v) : s.le64(o, v); };
    p32(0, MD_MAGIC);
    p32(4, 1);
    s.str(16, "0123456789abcdef");
    s.str(32, "array-name");
    p32(72, 1);
    // The data size. Recovery adds the superblock's offset to it: with an offset of 8 the member
    // takes 2048 + 8 = 2056 sectors.
    p64(80, 2048); // sectors
    p64(144, super_offset);
    // Shows up in the info text as "Array Slot : 3".
    p32(160, 3);
    p32(220, 4);
    // One role for each of the 4 devices counted at 220. The text lists 0 and 1 as they are,
    // 0xFFFE as "failed", and leaves out 0xFFFF, which gives "(0, 1, failed)".
    const uint16_t roles[4] = {0, 1, 0xFFFE, 0xFFFF};
    for (int i = 0; i < 4; i++)
        be ? s.be16(256 + 2 * i, roles[i]) : s.le16(256 + 2 * i, roles[i]);
    return s;
}

// Builds a version 0.90 superblock of 4096 bytes, with device descriptors of 128 bytes from 512 on
// and the descriptor of the member itself in the last 128 bytes, at 3968.
Bytes md090(bool be = false) {
    Bytes s(4096);
    auto p32 = [&](size_t o, uint32_t v) { be ? s.be32(o, v) : s.le32(o, v); };
    p32(0, MD_MAGIC);
    // The three numbers 0, 90 and 0 at 4, 8 and 12 become the "0.90.0" of the info text.
    p32(4, 0);
    p32(8, 90);
    p32(12, 0);
    p32(28, 5);   // level
    p32(32, 512); // KiB
    p32(44, 3);   // md3
    p32(260, 65536);
    // Three members with major 8 and minors 16, 32 and 48, listed later as 0(8,16), 1(8,32) and
    // 2(8,48).
    for (int i = 0; i < 3; i++) {
        p32(512 + 128 * i, i);
        p32(512 + 128 * i + 4, 8);
        p32(512 + 128 * i + 8, 16 * (i + 1));
    }
    // This descriptor says which device the superblock was read from. 8,32 equals member 1, so
    // that entry gets the star in the info text.
    p32(3968 + 4, 8);
    p32(3968 + 8, 32);
    return s;
}

// Puts a single superblock on an otherwise empty disk and expects the check to find it and tell
// 0.90 from 1.x. The four places in two byte orders make eight cases.
TEST(RecogMd, FindsEachFormatAtItsPlaceInEitherByteOrder) {
    const uint64_t size = 1 << 20; // 2048 sectors
    struct Case {
        const char *name;
        uint64_t at;
        Bytes sb;
        upart_type_t kind;
    };
    // The 0.90 superblock sits in the last full 128-sector block: 2048 is already a multiple of
    // 128, so this gives 2048 - 128 = 1920, byte 983040.
    const uint64_t s090 = ((size / 512) & ~127ULL) - 128;
    // The 1.0 superblock lies at least 16 sectors before the end, rounded down to 8 sectors: 2048
    // - 16 = 2032, byte 1040384. Its 4096 bytes still fit before the end at 1048576.
    const uint64_t s10 = ((size / 512) - 16) & ~7ULL;
    std::vector<Case> cases;
    for (bool be : {false, true}) {
        cases.push_back({"1.1", 0, md1(0, be), UP_MD1});
        // The position is in bytes and the superblock's own offset in sectors; 8 * 512 = 4096, so
        // the two agree.
        cases.push_back({"1.2", 4096, md1(8, be), UP_MD1});
        cases.push_back({"0.90", s090 * 512, md090(be), UP_MD});
        cases.push_back({"1.0", s10 * 512, md1(s10, be), UP_MD1});
    }
    for (const auto &c : cases) {
        // A fresh disk for each case: a superblock left over from another format could otherwise
        // make the check succeed for the wrong reason.
        Bytes disk(size);
        disk.put(c.at, c.sb);
        Disk d(disk);
        Part p(0, size);
        EXPECT_EQ(check_MD(d.d, p.p, 0), 0) << c.name;
        EXPECT_EQ(p->upart_type, c.kind) << c.name;
    }
}

TEST(RecogMd, Md12NeedsItsSuperOffset) {
    Bytes disk(1 << 20);
    // The superblock lies at sector 8 but claims sector 16. The magic and version are right, so
    // the mismatch alone has to cause the refusal.
    disk.put(4096, md1(16));
    Disk d(disk);
    Part p(0, 1 << 20);
    EXPECT_EQ(check_MD(d.d, p.p, 0), 1);
}

TEST(RecogMd, InfoTexts) {
    Part p;
    // One partition is used for all three calls, so each must replace the texts the one before it
    // left. The byte order is chosen by the function called, not worked out from the magic.
    set_MD_info(md1(8).as<mdp_superblock_s>(), p.p, 0);
    EXPECT_STREQ(p->info, "md 1.x L.Endian Raid 1 - Array Slot : 3 (0, 1, failed)");
    EXPECT_STREQ(p->fsname, "array-name");
    set_MD_info_be(md1(8, true).as<mdp_superblock_s>(), p.p, 0);
    EXPECT_STREQ(p->info, "md 1.x B.Endian Raid 1 - Array Slot : 3 (0, 1, failed)");
    set_MD_info(md090().as<mdp_superblock_s>(), p.p, 0);
    EXPECT_STREQ(p->info, "md 0.90.0 L.Endian Raid 5: devices 0(8,16) 1(8,32)* 2(8,48)");
    // The 0.90 format has no array name here; the name is made from the number at 44, and it
    // replaces "array-name".
    EXPECT_STREQ(p->fsname, "md3");
}

// 27 members with large numbers: the list stops within the 128-byte field.
TEST(RecogMd, Md090DeviceListStaysInsideItsField) {
    Bytes s = md090();
    // 27 is as many descriptors as fit: 512 + 27 * 128 = 3968, which is where the member's own
    // descriptor starts.
    for (int i = 0; i < 27; i++) {
        // Ten-digit numbers make each entry as wide as it gets.
        // "4000000000(4000000000,4000000000)" is 33 characters, so 27 of them would need about 900
        // bytes.
        s.le32(512 + 128 * i, 4000000000u);
        s.le32(512 + 128 * i + 4, 4000000000u);
        s.le32(512 + 128 * i + 8, 4000000000u + i);
    }
    // The member's own descriptor equals the last one, for i = 26, so no star is due on the first
    // entry compared below.
    s.le32(3968 + 4, 4000000000u).le32(3968 + 8, 4000000000u + 26);
    Part p;
    // Leaves no zero byte in the field, so the strlen below stays under the field's size only if
    // set_MD_info writes a terminator inside it.
    memset(p->info, 'x', sizeof(p->info));
    set_MD_info(s.as<mdp_superblock_s>(), p.p, 0);
    EXPECT_LT(strlen(p->info), sizeof(p->info));
    // Searching backwards from position 0 makes this a "starts with" test: the list may be cut
    // short, but its first entry must be complete.
    EXPECT_EQ(std::string(p->info).rfind("md 0.90.0 L.Endian Raid 5: devices 4000000000(4000000000,4000000000)", 0), 0u);
}

TEST(RecogMd, RecoverSetsSizeUuidAndMovesToTheMemberStart) {
    Part p;
    // No disk is needed: the superblock in the buffer is enough.
    ASSERT_EQ(recover_MD(nullptr, md090().as<mdp_superblock_s>(), p.p, 0, 0), 0);
    // The 512 KiB at offset 32 are 1024 sectors, and 128 sectors for the superblock's area come on
    // top: 1152 sectors, or 589824 bytes.
    EXPECT_EQ(p->part_size, (2 * 512 + 128) * 512u);
    EXPECT_EQ(p->part_type_i386, 0xFDu);
    ASSERT_EQ(recover_MD(nullptr, md1(8).as<mdp_superblock_s>(), p.p, 0, 0), 0);
    EXPECT_EQ(p->part_size, (2048 + 8) * 512u);
    // The 16 bytes at offset 16 are taken over unchanged as the partition's UUID.
    EXPECT_EQ(memcmp(&p->part_uuid, "0123456789abcdef", 16), 0);
    // A 1.0 member near the end of a whole disk.
    const uint64_t size = 1 << 20;
    // 1048576 is already a multiple of 4096, so this is byte 1040384, sector 2032. The superblock
    // gets that same sector as its own offset, since a 1.x superblock has to agree with its place.
    const uint64_t pos = (size & ~4095ULL) - 8192;
    Bytes disk(size);
    disk.put(pos, md1(pos / 512));
    Disk d(disk);
    Part whole(0, size);
    EXPECT_EQ(recover_MD_from_partition(d.d, whole.p, 0), 0);
    EXPECT_EQ(whole->upart_type, UP_MD1);
    // The superblock lies 2032 sectors after the member's start, so going back that far from byte
    // 1040384 ends at 0.
    EXPECT_EQ(whole->part_offset, 0u);
    // A 1.x magic with a major version of 2 is refused.
    Bytes bad = md1(8);
    bad.le32(4, 2);
    EXPECT_EQ(recover_MD(nullptr, bad.as<mdp_superblock_s>(), p.p, 0, 0), 1);
}

// ---------------------------------------------------------------------------------------
// LVM, swap, LUKS
// ---------------------------------------------------------------------------------------
Bytes lvm1() {
    // A header that passes every test; the cases below break one field at a time. The numbers
    // depend on one another, for example the 10 at 460 must not exceed the 100 at 456.
    Bytes s(1024);
    s.str(0, "HM").le16(2, 1).le32(40, 4000).str(44, "pv-uuid-0123456789").str(172, "vg0");
    s.le32(436, 1).le32(440, 2).le32(444, 8192).le32(448, 2).le32(452, 8192).le32(456, 100).le32(460, 10);
    return s;
}

TEST(RecogLvm, Lvm1HeaderAndItsLimits) {
    {
        Disk d(lvm1());
        Part p(0, 1024);
        ASSERT_EQ(check_LVM(d.d, p.p, 0), 0);
        EXPECT_EQ(p->upart_type, UP_LVM);
        EXPECT_STREQ(p->info, "LVM");
    }
    {
        Disk d(lvm1());
        Part p;
        // This time the header comes from the buffer rather than from a read. 8192 sectors make a
        // partition of 4 MiB.
        ASSERT_EQ(recover_LVM(d.d, lvm1().as<pv_disk_v2_t>(), p.p, 0, 0), 0);
        EXPECT_EQ(p->part_size, 8192u * 512);
        EXPECT_EQ(p->part_type_i386, 0x8Eu);
        // The text at 44 has 18 characters, and the UUID takes the first 16.
        EXPECT_EQ(memcmp(&p->part_uuid, "pv-uuid-01234567", 16), 0);
    }
    // Each row replaces one 32-bit field. Some values sit just past a limit set by another field:
    // 101 at 460 is one more than the 100 at 456, and 1001 at 456 is one more than 4000 / 4, with
    // the 4000 at 40.
    struct Bad {
        size_t off;
        uint32_t value;
    } bad[] = {{444, 0x80000001u}, {436, 2}, {440, 1}, {448, 257}, {452, 24}, {452, 8}, {456, 1001}, {460, 101}};
    for (const auto &b : bad) {
        // Starts again from the good header, so the refusal can only come from the one changed
        // field.
        Bytes s = lvm1();
        s.le32(b.off, b.value);
        // Disk and partition are null, so the verdict has to come from the header alone.
        EXPECT_EQ(test_LVM(nullptr, s.as<pv_disk_v2_t>(), nullptr, 0, 0), 1) << b.off;
    }
    Bytes longname = lvm1();
    // 65 characters from 172 on end at 236, and the zero at 237 comes from the fill, so it is a
    // terminated name that is refused for its length.
    longname.str(172, std::string(65, 'v').c_str());
    EXPECT_EQ(test_LVM(nullptr, longname.as<pv_disk_v2_t>(), nullptr, 0, 0), 1);
}

TEST(RecogLvm, Lvm2LabelAndOffsetLimit) {
    Bytes disk(4096);
    Bytes label(512);
    // The 32 at offset 20 says where in the sector the physical volume header starts. The device
    // size, in bytes, follows 32 bytes into that header, hence 32 + 32.
    label.str(0, "LABELONE").le32(20, 32).str(24, "LVM2 001").le64(32 + 32, 123456789);
    // The label goes into the partition's second sector, where the check finds it.
    disk.put(512, label);
    {
        Disk d(disk);
        Part p(0, 4096);
        ASSERT_EQ(check_LVM2(d.d, p.p, 0), 0);
        EXPECT_EQ(p->upart_type, UP_LVM2);
        EXPECT_STREQ(p->info, "LVM2");
        // A second partition, so the size and type must come from the recovery and not from the
        // check before it.
        Part r;
        ASSERT_EQ(recover_LVM2(d.d, label.data(), r.p, 0, 0), 0);
        EXPECT_EQ(r->part_size, 123456789u);
        EXPECT_EQ(r->part_type_i386, 0x8Eu);
    }
    // The disk holds a copy of the label, so a changed label has to be put there again. 401 still
    // lies inside the 512-byte sector, yet it is beyond the offset accepted.
    label.le32(20, 401);
    disk.put(512, label);
    Disk d(disk);
    Part p(0, 4096);
    EXPECT_EQ(check_LVM2(d.d, p.p, 0), 1);
}

TEST(RecogSwap, BigEndian8KAndVersion1Areas) {
    Bytes be(8192);
    // The ten-character mark ends the page: 8192 - 10 = 8182, which also tells the page size.
    // 0x01000000 put little-endian gives the bytes 00 00 00 01, a big-endian version 1. The 99 at
    // 1028 is the last page's number, not a count.
    be.str(8182, "SWAPSPACE2").le32(1024, 0x01000000).be32(1028, 99);
    Part p;
    ASSERT_EQ(test_Linux_SWAP(be.as<swap_header>()), 0);
    ASSERT_EQ(recover_Linux_SWAP(be.as<swap_header>(), p.p), 0);
    EXPECT_EQ(p->upart_type, UP_LINSWAP2_8KBE);
    EXPECT_STREQ(p->info, "SWAP2 version 1, pagesize=8192");
    // Pages 0 to 99.
    EXPECT_EQ(p->part_size, 100u * 8192);
    Bytes v1(8192);
    // 4096 - 10 = 4086, so this area has 4 KiB pages.
    v1.str(4086, "SWAP-SPACE");
    // The old format keeps a bitmap from byte 0 on. Byte 10 covers pages 80 to 87 with the lowest
    // bit first, so 0x05 marks 80 and 82. The size follows from the highest marked page: 82 + 1 =
    // 83.
    v1.b[10] = 0x05; // pages 80 and 82 in use: the area has 83 pages
    ASSERT_EQ(recover_Linux_SWAP(v1.as<swap_header>(), p.p), 0);
    EXPECT_EQ(p->upart_type, UP_LINSWAP);
    EXPECT_EQ(p->part_size, 83u * 4096);
    Bytes none(8192);
    EXPECT_EQ(test_Linux_SWAP(none.as<swap_header>()), 1);
}

TEST(RecogLuks, SizeUnknownWithoutAPartitionSize) {
    Bytes s(512);
    // The mark is "LUKS" followed by the two bytes 0xBA and 0xBE, and the version after it is
    // big-endian.
    s.str(0, "LUKS").be16(6, 2);
    s.b[4] = 0xBA;
    s.b[5] = 0xBE;
    Disk d(s);
    // With a size of 0 there is nothing to report as the data size, so the text says it is
    // unknown.
    Part p(0, 0);
    ASSERT_EQ(check_LUKS(d.d, p.p), 0);
    EXPECT_STREQ(p->info, "LUKS 2 (Data size unknown)");
}

// ---------------------------------------------------------------------------------------
// ext2 edge cases
// ---------------------------------------------------------------------------------------
Bytes ext2_sb() {
    Bytes s(1024);
    // A consistent file system of one group: 8192 blocks of 1 KiB with 100 free, and 2048 inodes
    // with 10 free. The first data block is 1, as usual with 1 KiB blocks, and the block size is
    // stored as a shift of 0 over 1024.
    s.le32(0, 2048).le32(4, 8192).le32(12, 100).le32(16, 10).le32(20, 1).le32(24, 0).le32(32, 8192);
    s.le32(40, 2048).le16(56, 0xEF53).le16(58, 1).le16(60, 1).str(120, "crafted");
    return s;
}

TEST(RecogExt2, ReasonCodesKindsAndBackupOfGroup1) {
    Bytes s = ext2_sb();
    EXPECT_EQ(test_EXT2(s.as<ext2_super_block>(), nullptr), 0);
    // Each row breaks one field and names the code that test_EXT2 returns for it. 9000 free blocks
    // exceed the 8192 in total, and 3000 free inodes exceed the 2048.
    struct {
        size_t off;
        uint32_t v;
        int width;
        int code;
    } bad[] = {{12, 9000, 4, 2}, {16, 3000, 4, 3}, {60, 4, 2, 4}, {58, 4, 2, 5}, {4, 0, 4, 6}, {24, 7, 4, 7}, {32, 0, 4, 8}};
    for (const auto &b : bad) {
        Bytes t = ext2_sb();
        // The width matters: the 16-bit fields at 58 and 60 are neighbours, so a 32-bit put at 58
        // would also clear the one at 60.
        b.width == 2 ? t.le16(b.off, static_cast<uint16_t>(b.v)) : t.le32(b.off, b.v);
        // With no blocks at all, the 100 free blocks would already be too many and give code 2.
        // Clearing them lets the test get as far as code 6.
        if (b.code == 6)
            t.le32(12, 0);
        EXPECT_EQ(test_EXT2(t.as<ext2_super_block>(), nullptr), b.code) << b.off;
    }
    Part p;
    Bytes extents = ext2_sb();
    // The extents flag alone does not turn the kind into ext4; the flag 0x100 below does.
    extents.le32(96, 0x40);
    set_EXT2_info(extents.as<ext2_super_block>(), p.p, 0);
    EXPECT_EQ(p->upart_type, UP_EXT2);
    Bytes mmp = ext2_sb();
    mmp.le32(96, 0x100);
    set_EXT2_info(mmp.as<ext2_super_block>(), p.p, 0);
    EXPECT_EQ(p->upart_type, UP_EXT4);
    // The backup of group 1 (1 KiB blocks, 8192 blocks a group) read at byte 8389632.
    Bytes backup = ext2_sb();
    // Marks the copy as belonging to group 1. That group starts at block 1 + 8192 = 8193, and 8193
    // * 1024 = 8389632, the offset given below.
    backup.le16(90, 1);
    Part b(8389632, 0);
    ASSERT_EQ(recover_EXT2(nullptr, backup.as<ext2_super_block>(), b.p, 0, 0), 0);
    // The start is worked back from the group number, while sb_offset keeps the place where the
    // copy was read. The size stays that of the whole file system, 8 MiB.
    EXPECT_EQ(b->part_offset, 0u);
    EXPECT_EQ(b->sb_offset, 8389632u);
    EXPECT_EQ(b->part_size, 8192u * 1024);
}

// ---------------------------------------------------------------------------------------
// HFS, HFS+
// ---------------------------------------------------------------------------------------
Bytes make_hfsp_vh(uint16_t version = 4, uint32_t blocks = 2048) {
    Bytes s(512);
    // The signature follows the version, "H+" for 4 and "HX" for anything else. A header whose two
    // parts disagree has to be patched afterwards.
    s.str(0, version == 4 ? "H+" : "HX").be16(2, version).be32(40, 512).be32(44, blocks).be32(48, 100);
    return s;
}

TEST(RecogHfs, HfsPlusWithItsBackupAndHfsx) {
    const uint64_t size = 2048 * 512;
    Bytes disk(size);
    // The backup lies 1024 bytes before the end of the volume, here at 1047552. Its place depends
    // on the size being exactly the 2048 blocks of 512 bytes the header states.
    disk.put(1024, make_hfsp_vh()).put(size - 1024, make_hfsp_vh());
    {
        Disk d(disk);
        Part p(0, size);
        ASSERT_EQ(check_HFSP(d.d, p.p, 0), 0);
        EXPECT_EQ(p->upart_type, UP_HFSP);
        EXPECT_STREQ(p->info, "HFS+ blocksize=512 + Backup");
        // From the backup header, read at the volume's end.
        Part b(size - 1024, 0);
        // The 1 at the end says the header is the backup, so the start is found from the volume's
        // size: 1047552 - (1048576 - 1024) = 0.
        ASSERT_EQ(recover_HFSP(d.d, make_hfsp_vh().as<hfsp_vh>(), b.p, 0, 0, 1), 0);
        EXPECT_EQ(b->part_offset, 0u);
        EXPECT_EQ(b->sb_offset, size - 1024);
        EXPECT_EQ(b->part_type_i386, 0xAFu);
    }
    Part x;
    // With -1 and no disk, the text carries no word about a backup.
    ASSERT_EQ(recover_HFSP(nullptr, make_hfsp_vh(5).as<hfsp_vh>(), x.p, 0, 0, -1), 0);
    EXPECT_EQ(x->upart_type, UP_HFSX);
    EXPECT_STREQ(x->info, "HFSX blocksize=512");
    // Version 5 with the HFS+ signature is neither.
    Bytes mixed = make_hfsp_vh(4);
    // The signature stays "H+" while the version becomes 5, so neither pair matches.
    mixed.be16(2, 5);
    EXPECT_EQ(test_HFSP(nullptr, mixed.as<hfsp_vh>(), nullptr, 0, 0), 1);
}

TEST(RecogHfs, HfsVolumeSizeLimitAndLongName) {
    Bytes mdb(512);
    // 65535 allocation blocks of 0x4000000 bytes come to 0x3FFFC000000 bytes, which needs more
    // than 32 bits to work out.
    mdb.str(0, "BD").be16(18, 0xFFFF).be32(20, 0x4000000).be16(28, 5).be16(34, 10);
    EXPECT_EQ(test_HFS(nullptr, mdb.as<hfs_mdb>(), nullptr, 0, 0), 1); // beyond 0x20040000000
    // 65535 blocks of 4096 bytes are well below the limit, so the same record now passes.
    mdb.be32(20, 4096);
    mdb.b[36] = 200; // name length beyond the 27 bytes of the field
    // 36 characters reach beyond the name field, which ends at 37 + 27 = 64. The expected name
    // stops after 27 of them, at the "0", so neither the stored length nor the following bytes are
    // believed.
    mdb.str(37, "abcdefghijklmnopqrstuvwxyz0123456789");
    Part p;
    ASSERT_EQ(test_HFS(nullptr, mdb.as<hfs_mdb>(), nullptr, 0, 0), 0);
    set_HFS_info(p.p, mdb.as<hfs_mdb>());
    EXPECT_STREQ(p->fsname, "abcdefghijklmnopqrstuvwxyz0");
}

// ---------------------------------------------------------------------------------------
// ISO mismatch, UFS
// ---------------------------------------------------------------------------------------
TEST(RecogIso, DisagreeingCopiesKeepTheBlockSize) {
    Bytes iso(2048);
    iso.b[0] = 1;
    // ISO 9660 stores its numbers twice, little-endian and then big-endian. The two volume sizes
    // agree at 100, but the block sizes are 2048 and 1024.
    iso.str(1, "CD001").str(40, "VOLUME   ").le32(80, 100).be32(84, 100).le16(128, 2048).be16(130, 1024);
    Part p;
    // A value that no descriptor here contains, to show that the field is left alone.
    p->blocksize = 77;
    ASSERT_EQ(recover_ISO(iso.as<iso_primary_descriptor>(), p.p), 0);
    EXPECT_STREQ(p->info, "ISO");
    // The blanks that pad the volume name are cut off.
    EXPECT_STREQ(p->fsname, "VOLUME");
    EXPECT_EQ(p->blocksize, 77u);
    EXPECT_EQ(p->part_size, 0u);
}

// Builds a UFS1 or UFS2 superblock in either byte order. The version decides the magic, the place
// of the mount point and which field holds the size.
Bytes ufs(bool v2, bool be, const char *mount) {
    Bytes s(2048);
    auto p32 = [&](size_t o, uint32_t v) { be ? s.be32(o, v) : s.le32(o, v); };
    p32(8, 16);
    p32(36, 1000);
    p32(52, 1024);
    // UFS2 has a 64-bit size of its own. The 1000 at 36 stays in place, so a size of 2000 * 1024
    // shows that the right field was read.
    if (v2)
        be ? s.be64(1080, 2000) : s.le64(1080, 2000);
    s.str(v2 ? 468 : 212, mount);
    p32(1372, v2 ? 0x19540119 : 0x00011954);
    return s;
}

TEST(RecogUfs, KindsByVersionAndByteOrderAndTypesByMountPoint) {
    // Each row gives a mount point and the Sun type it should lead to. The match is on the whole
    // path: "/home" gets the same type 2 as "/", while "/export/home" gets 8.
    struct Case {
        bool v2, be;
        const char *mount;
        upart_type_t kind;
        uint32_t sun_type;
        uint64_t size;
    } cases[] = {
        {false, false, "/", UP_UFS_LE, 2, 1000 * 1024},     {false, true, "/usr", UP_UFS, 4, 1000 * 1024},
        {true, false, "/var", UP_UFS2_LE, 7, 2000 * 1024},   {true, true, "/export/home", UP_UFS2, 8, 2000 * 1024},
        {false, false, "/home", UP_UFS_LE, 2, 1000 * 1024},
    };
    for (const auto &c : cases) {
        Bytes sb = ufs(c.v2, c.be, c.mount);
        Bytes disk(8192 + 2048);
        // The check finds the superblock 8 KiB into the partition, and the disk ends right behind
        // it.
        disk.put(8192, sb);
        Disk d(disk);
        Part p(0, 0);
        ASSERT_EQ(check_ufs(d.d, p.p, 0), 0) << c.mount;
        EXPECT_EQ(p->upart_type, c.kind) << c.mount;
        EXPECT_STREQ(p->fsname, c.mount);
        Part r;
        ASSERT_EQ(recover_ufs(d.d, sb.as<ufs_super_block>(), r.p, 0, 0), 0);
        EXPECT_EQ(r->part_type_sun, c.sun_type) << c.mount;
        EXPECT_EQ(r->part_size, c.size) << c.mount;
        EXPECT_STREQ(r->info, c.v2 ? "UFS2 blocksize=1024" : "UFS1 blocksize=1024");
    }
    Bytes big = ufs(true, true, "/");
    // The same superblock with 8192 instead of 1024 at offset 52 is refused.
    big.be32(52, 8192);
    EXPECT_EQ(test_ufs(nullptr, big.as<ufs_super_block>(), nullptr, 0), 1);
}

// ---------------------------------------------------------------------------------------
// BSD, Solaris x86, System V, BeFS
// ---------------------------------------------------------------------------------------
Bytes bsd_label(uint16_t npart) {
    Bytes s(512);
    // The magic stands twice in a disklabel, at 0 and again at 132, and both must be there.
    s.le32(0, 0x82564557).le32(132, 0x82564557).str(24, "packname").le32(44, 63).le32(48, 16).le32(52, 100);
    s.le16(138, npart);
    // Slices of 1000 sectors laid end to end from sector 63. Slice 1 has type 1, swap, and the
    // others type 7.
    for (uint16_t i = 0; i < npart; i++) {
        s.le32(148 + 16 * i, 1000);          // p_size
        s.le32(148 + 16 * i + 4, 63 + 1000 * i); // p_offset
        s.b[148 + 16 * i + 12] = i == 1 ? 1 : 7;
    }
    // The checksum is the XOR of all 16-bit words up to the last slice entry. The field at 136
    // must still be zero while it is worked out, so this comes after every other put. Once it is
    // stored, the XOR over the same range is 0.
    uint16_t crc = 0;
    for (size_t o = 0; o < 148 + 16u * npart; o += 2)
        crc ^= static_cast<uint16_t>(s.b[o] | (s.b[o + 1] << 8));
    s.le16(136, crc);
    return s;
}

TEST(RecogBsd, FreeBsdOpenBsdChecksumAndSize) {
    // The label counts sectors from the start of the disk, so the partition begins at 63, where
    // slice 0 does. Starting at 0 would make the size 63 sectors larger.
    Part p(63 * 512, 0);
    Disk dummy(Bytes(512));
    ASSERT_EQ(recover_BSD(dummy.d, bsd_label(4).as<disklabel>(), p.p, 0, 0), 0);
    EXPECT_EQ(p->upart_type, UP_FREEBSD);
    EXPECT_EQ(p->part_type_i386, 0xA5u);
    EXPECT_STREQ(p->fsname, "packname");
    // The slice with the highest offset ends at sector 63 + 3000 + 1000.
    EXPECT_EQ(p->part_size, (63u + 3000 + 1000) * 512 - 63 * 512);
    // Nine slices are more than the eight of FreeBSD, and the slice count is the one thing that
    // differs between the two labels, so it decides the kind.
    Part q(0, 0);
    ASSERT_EQ(recover_BSD(dummy.d, bsd_label(9).as<disklabel>(), q.p, 0, 0), 0);
    EXPECT_EQ(q->upart_type, UP_OPENBSD);
    Bytes bad = bsd_label(4);
    // Flips one bit of the pack name. Both magics and the slice count stay valid, so the checksum
    // has to catch it.
    bad.b[30] ^= 1;
    EXPECT_EQ(test_BSD(dummy.d, bad.as<disklabel>(), q.p, 0, 0, 8), 1);
    Bytes too_many = bsd_label(4);
    too_many.le16(138, 17);
    EXPECT_EQ(recover_BSD(dummy.d, too_many.as<disklabel>(), q.p, 0, 0), 1);
    // check_BSD reads the label in the partition's second sector.
    Bytes disk(1024);
    disk.put(512, bsd_label(4));
    Disk d(disk);
    Part c(0, 1024);
    EXPECT_EQ(check_BSD(d.d, c.p, 0, 8), 0);
    EXPECT_STREQ(c->fsname, "packname");
    Disk empty(Bytes(1024));
    EXPECT_EQ(check_BSD(empty.d, c.p, 0, 8), 1);
}

TEST(RecogSun, SolarisX86Label) {
    Bytes label(512);
    label.le32(12, 0x600DDEEE).le16(28, 512).le16(508, 0xDABE);
    // Slice entries are 12 bytes each from 72 on: tag, flag, start and size. Slice 2 has tag 5,
    // which by custom covers the whole disk.
    label.le16(72 + 12 * 2, 5).le32(72 + 12 * 2 + 4, 0).le32(72 + 12 * 2 + 8, 4000);
    // A root slice that ends at sector 1100. The recovered size must come from slice 2 with its
    // 4000 sectors and not from this one.
    label.le16(72 + 12 * 0, 2).le32(72 + 4, 100).le32(72 + 8, 1000);
    Bytes disk(1024);
    disk.put(512, label);
    Disk d(disk);
    LogCapture log;
    Part p(0, 1024);
    ASSERT_EQ(check_sun_i386(d.d, p.p, 1), 0);
    EXPECT_EQ(p->upart_type, UP_SUN);
    // The slices are logged as partition lines.
    EXPECT_NE(log.text().find("SUN Marker at"), std::string::npos);
    Part r;
    ASSERT_EQ(recover_sun_i386(d.d, label.as<sun_partition_i386>(), r.p, 0, 0), 0);
    EXPECT_EQ(r->part_size, 4000u * 512);
    EXPECT_EQ(r->part_type_i386, 0xBFu);
    // The disk still holds the good label; the test judges the buffer it is given.
    label.le16(508, 0);
    EXPECT_EQ(test_sun_i386(d.d, label.as<sun_partition_i386>(), r.p, 0), 1);
}

TEST(RecogSysv, BothByteOrdersAndBlockTypeRange) {
    Bytes le(512);
    // The type at 508 stands for the block size: 2 gives 1024 bytes and 1 gives 512, as in the
    // big-endian case below.
    le.le32(4, 1000).str(438, "sysvfs").le32(504, 0xFD187E20).le32(508, 2);
    Part p;
    ASSERT_EQ(recover_sysv(nullptr, le.as<sysv4_super_block>(), p.p, 0, 0), 0);
    EXPECT_EQ(p->part_size, 1000u * 1024);
    EXPECT_STREQ(p->info, "SysV4");
    EXPECT_STREQ(p->fsname, "sysvfs");
    Bytes be(512);
    // 0x207E18FD put little-endian gives the bytes FD 18 7E 20, which is the same magic 0xFD187E20
    // read big-endian.
    be.be32(4, 1000).le32(504, 0x207E18FD).be32(508, 1);
    ASSERT_EQ(recover_sysv(nullptr, be.as<sysv4_super_block>(), p.p, 0, 0), 0);
    EXPECT_EQ(p->part_size, 1000u * 512);
    // s_type 0 or a huge one gives no block size: not System V.
    for (uint32_t t : {0u, 5u, 70u, 0xFFFFFFFFu}) {
        Bytes bad = le;
        bad.le32(508, t);
        EXPECT_EQ(recover_sysv(nullptr, bad.as<sysv4_super_block>(), p.p, 0, 0), 1) << t;
    }
}

TEST(RecogBeFS, AnyMagicAndTheBlockShiftRange) {
    Bytes b(512);
    // Of the format's magics only this one is set, and it is enough. The shift of 11 gives blocks
    // of 2048 bytes.
    b.str(0, "befs-name").le32(112, 0x15B6830E).le32(44, 11).le64(48, 1000);
    Part p;
    ASSERT_EQ(recover_BeFS(nullptr, b.as<disk_super_block>(), p.p, 0), 0);
    EXPECT_EQ(p->upart_type, UP_BEOS);
    EXPECT_STREQ(p->info, "BeFS blocksize=2048");
    EXPECT_EQ(p->part_size, 1000u << 11);
    // 8 and 17 are refused where 11 passes. 64 and 200 matter because shifting a 64-bit number
    // that far is undefined in C++, so the range has to be checked before the shift is used.
    for (uint32_t shift : {0u, 8u, 17u, 64u, 200u}) {
        Bytes bad = b;
        bad.le32(44, shift);
        EXPECT_EQ(recover_BeFS(nullptr, bad.as<disk_super_block>(), p.p, 0), 1) << shift;
    }
}

// ---------------------------------------------------------------------------------------
// HPFS, NetWare, VMFS, WBFS, FATX, ReFS, ZFS
// ---------------------------------------------------------------------------------------
TEST(RecogOthers, SmallKindsFromTheirMarks) {
    Bytes hpfs(512);
    // The 16-bit sector count at 19 is 0, so the size comes from the 32-bit one at 32. 0xAA55 put
    // little-endian leaves 55 AA at the end of the sector.
    hpfs.str(3, "IBM 10.2").le16(11, 512).le16(19, 0).le32(32, 20000).le16(510, 0xAA55);
    {
        Disk d(hpfs);
        Part p(0, 512);
        ASSERT_EQ(check_HPFS(d.d, p.p, 0), 0);
        EXPECT_EQ(p->upart_type, UP_HPFS);
        Part r;
        ASSERT_EQ(recover_HPFS(d.d, hpfs.as<fat_boot_sector>(), r.p, 0), 0);
        EXPECT_EQ(r->part_size, 20000u * 512);
        EXPECT_EQ(r->part_type_i386, 0x07u);
    }
    {
        Bytes nw(512);
        // The mark starts at byte 1, not 0, and the size at 20 is in sectors.
        nw.str(1, "Nw_PaRtItIoN").le32(20, 4096);
        Disk d(nw);
        Part p(0, 512);
        ASSERT_EQ(check_netware(d.d, p.p), 0);
        EXPECT_EQ(p->upart_type, UP_NETWARE);
        Part r;
        ASSERT_EQ(recover_netware(d.d, nw.as<disk_netware>(), r.p), 0);
        EXPECT_EQ(r->part_size, 4096u * 512);
    }
    {
        // The volume header lies 1 MiB in. The disk ends exactly with the 1024 bytes the check
        // reads, so the next case can take away one byte.
        Bytes disk((1 << 20) + 1024);
        Bytes vmfs(1024);
        // The size at 512 is in bytes and lies in the second half of those 1024 bytes, so one
        // sector would not be enough.
        vmfs.le32(0, 0xC001D00D).le32(4, 5).le64(512, 123456789);
        disk.put(1 << 20, vmfs);
        Disk d(disk);
        Part p(0, 0);
        ASSERT_EQ(check_VMFS(d.d, p.p), 0);
        EXPECT_STREQ(p->info, "VMFS 5");
        Part r;
        ASSERT_EQ(recover_VMFS(d.d, vmfs.as<vmfs_volume>(), r.p, 0, 0), 0);
        EXPECT_EQ(r->part_size, 123456789u);
        // One byte short of the 1024-byte read: refused.
        Bytes shorter((1 << 20) + 1023);
        shorter.put(1 << 20, Bytes(1023));
        // put() would copy all 1024 bytes and run past the end, so the 1023 that fit are copied by
        // hand. The magic and version are intact, and only the length is wrong.
        memcpy(&shorter.b[1 << 20], vmfs.b.data(), 1023);
        Disk s(shorter);
        EXPECT_EQ(check_VMFS(s.d, p.p), 1);
    }
    {
        Bytes disk((1 << 20) + 1024);
        Bytes wbfs(1024);
        wbfs.str(0, "WBFS").be32(4, 1000);
        // The sector size is stored as a shift: 1 << 9 = 512, so 1000 sectors make 512000 bytes.
        wbfs.b[8] = 9;
        disk.put(1 << 20, wbfs);
        Disk d(disk);
        Part p(0, 0);
        ASSERT_EQ(check_WBFS(d.d, p.p), 0);
        EXPECT_STREQ(p->info, "WBFS");
        Part r;
        ASSERT_EQ(recover_WBFS(d.d, wbfs.as<wbfs_head>(), r.p, 0, 0), 0);
        EXPECT_EQ(r->part_size, 1000u << 9);
        // The shift is one raw byte, so values up to 255 can reach the size calculation and have
        // to be refused before they are used.
        for (uint8_t shift : {0, 8, 17, 64, 255}) {
            Bytes bad = wbfs;
            bad.b[8] = shift;
            EXPECT_EQ(recover_WBFS(d.d, bad.as<wbfs_head>(), r.p, 0, 0), 1) << int(shift);
        }
    }
    {
        Bytes fatx(4096);
        // The 32 at offset 8 is the size in sectors, 16 KiB, taken even though this disk has only
        // 4 KiB.
        fatx.str(0, "FATX").le32(8, 32);
        Disk d(fatx);
        Part p(0, 4096);
        ASSERT_EQ(check_FATX(d.d, p.p), 0);
        EXPECT_EQ(p->upart_type, UP_FATX);
        Part r;
        ASSERT_EQ(recover_FATX(fatx.as<disk_fatx>(), r.p), 0);
        EXPECT_EQ(r->part_type_xbox, 1u);
        EXPECT_EQ(r->part_size, 32u * 512);
    }
    {
        Bytes refs(512);
        refs.str(3, "ReFS").str(16, "FSRS");
        Disk d(refs);
        Part p(0, 512);
        ASSERT_EQ(check_ReFS(d.d, p.p), 0);
        EXPECT_STREQ(p->info, "ReFS");
        Part r;
        ASSERT_EQ(recover_ReFS(d.d, refs.as<ReFS_boot_sector>(), r.p), 0);
        // Nothing in this sector gives a size, and the recovered partition gets one sector.
        EXPECT_EQ(r->part_size, 512u);
    }
    {
        Bytes disk(8192 + 512);
        Bytes zfs(512);
        // The header carries a size of 1 GiB. The recovery takes it, while the text from the check
        // speaks of the partition's own size, which is 0 here.
        zfs.le64(0, 0x2F5B007B10CULL).le64(8, 1).le64(16, 1 << 30);
        disk.put(8192, zfs);
        Disk d(disk);
        Part p(0, 0);
        ASSERT_EQ(check_ZFS(d.d, p.p), 0);
        EXPECT_STREQ(p->info, "ZFS 1 (Data size unknown)");
        Part r;
        ASSERT_EQ(recover_ZFS(d.d, zfs.as<vdev_boot_header>(), r.p, 0, 0), 0);
        EXPECT_EQ(r->part_size, 1u << 30);
        EXPECT_EQ(r->upart_type, UP_ZFS);
    }
}

// ---------------------------------------------------------------------------------------
// Edge cases of the kinds the tools make
// ---------------------------------------------------------------------------------------
TEST(RecogEdges, BtrfsBackupMarkIsRelativeToTheFileSystem) {
    Bytes sb(4096);
    // The 65536 at 48 is the superblock's own address, counted from the start of the file system.
    // Compared with a position on the disk, it would look like a backup as soon as the partition
    // did not start at 0.
    sb.str(64, "_BHRfS_M").le32(233, 4096).le64(48, 65536).le64(209, 1 << 28);
    // A primary superblock of a file system starting 1 MiB into the disk.
    Part p(1 << 20, 0);
    set_btrfs_info(sb.as<btrfs_super_block>(), p.p);
    EXPECT_STREQ(p->info, "btrfs blocksize=4096");
    // 64 MiB is where btrfs keeps its first mirror, so an address other than 64 KiB marks a
    // backup.
    sb.le64(48, 64u << 20);
    set_btrfs_info(sb.as<btrfs_super_block>(), p.p);
    EXPECT_STREQ(p->info, "btrfs blocksize=4096 Backup superblock");
}

TEST(RecogEdges, XfsUnknownVersionPassesAndKeepsTheKind) {
    Bytes sb(512);
    // The low four bits of the field at 100 are the version, here 6. The other sizes have to be
    // consistent for the test to get that far: the shifts 12, 9 and 8 below match 4096, 512 and
    // 256.
    sb.str(0, "XFSB").be32(4, 4096).be16(100, 0x0006).be16(102, 512).be16(104, 256);
    sb.b[120] = 12;
    sb.b[121] = 9;
    sb.b[122] = 8;
    LogCapture log;
    ASSERT_EQ(test_xfs(nullptr, sb.as<xfs_sb>(), nullptr, 0), 0);
    EXPECT_NE(log.text().find("Unknown XFS version 0x6\n"), std::string::npos);
    Part p;
    // A kind XFS would never set, so its survival shows that an unknown version leaves the field
    // alone.
    p->upart_type = UP_EXT2;
    set_xfs_info(sb.as<xfs_sb>(), p.p);
    EXPECT_EQ(p->upart_type, UP_EXT2);
    EXPECT_STREQ(p->info, "XFS unknown version 6\n");
}

TEST(RecogEdges, JfsVersion2HasNoLabel) {
    Bytes sb(512);
    // The text at 101 is planted so that a label wrongly taken from there in version 2 would show
    // up in fsname.
    sb.str(0, "JFS1").le32(4, 2).le32(16, 4096).str(101, "label");
    Part p;
    ASSERT_EQ(recover_JFS(nullptr, sb.as<jfs_superblock>(), p.p, 0, 0), 0);
    EXPECT_STREQ(p->fsname, "");
    EXPECT_STREQ(p->info, "JFS 2, blocksize=4096");
}

TEST(RecogEdges, ReiserFsRecoveryStateAndVersion4) {
    Bytes sb(4608);
    // The state at 50 is 2, which adds "need recovery" to the text, and the mark "ReIsEr2Fs"
    // stands for format 3.6.
    sb.le32(0, 1000).le32(4, 10).le16(44, 4096).le16(46, 100).le16(48, 2).le16(50, 2).str(52, "ReIsEr2Fs");
    sb.str(100, "lbl");
    Part p;
    ASSERT_EQ(recover_rfs(nullptr, sb.as<reiserfs_super_block>(), p.p, 0, 0), 0);
    EXPECT_STREQ(p->info, "ReiserFS 3.6 with standard journal blocksize=4096, need recovery");
    Bytes r4(4608);
    // The mark's closing zero comes from the fill. The block count is found one block into the
    // buffer, at 4096 for this block size, which is why the buffer has 512 bytes beyond that.
    r4.str(0, "ReIsEr4").le16(18, 4096).le64(4096, 5000);
    Part q;
    ASSERT_EQ(recover_rfs(nullptr, r4.as<reiserfs_super_block>(), q.p, 0, 0), 0);
    EXPECT_EQ(q->upart_type, UP_RFS4);
    EXPECT_EQ(q->part_size, 5000u * 4096);
    EXPECT_STREQ(q->info, "ReiserFS 4 blocksize=4096");
    r4.le16(18, 65535); // the format-40 block would lie past the bytes read
    EXPECT_EQ(recover_rfs(nullptr, r4.as<reiserfs_super_block>(), q.p, 0, 0), 1);
}

TEST(RecogEdges, CramfsAtZeroFoundAfterTheLookAt512) {
    Bytes disk(1024);
    disk.le32(0, 0x28CD3D45).le32(4, 4096).str(48, "zero");
    Disk d(disk);
    // Sets the counters back so that the count below covers the check's reads alone.
    memdisk_reset_counters(d.d);
    Part p(0, 1024);
    ASSERT_EQ(check_cramfs(d.d, p.p, 0), 0);
    EXPECT_STREQ(p->fsname, "zero");
    // One read for the place at 512, which has no magic, and one for the start. A third would mean
    // a place is read twice.
    EXPECT_EQ(memdisk_of(d.d)->read_calls, 2u);
}

TEST(RecogEdges, Gfs2SizeIsOneSector) {
    Bytes sb(512);
    sb.be32(0, 0x01161970).be32(16, 100);
    Disk d(Bytes(4096));
    // The partition comes in with 1 GiB, so the 512 expected below shows that recovery replaces
    // the size.
    Part p(0, 1 << 30);
    ASSERT_EQ(recover_gfs2(d.d, sb.as<gfs2_sb>(), p.p, 0), 0);
    EXPECT_EQ(p->part_size, 512u);
    EXPECT_EQ(p->upart_type, UP_GFS2);
}

// Every check on a disk too short for its superblock fails quietly.
TEST(RecogBounds, ShortDisksFailEveryCheck) {
    // 100 bytes are less than one sector, so none of the reads below can be complete.
    Disk d(Bytes(100));
    Part p(0, 100);
    EXPECT_EQ(check_EXT2(d.d, p.p, 0), 1);
    EXPECT_EQ(check_Linux_SWAP(d.d, p.p), 1);
    EXPECT_EQ(check_MD(d.d, p.p, 0), 1);
    EXPECT_EQ(check_LVM(d.d, p.p, 0), 1);
    EXPECT_EQ(check_LVM2(d.d, p.p, 0), 1);
    EXPECT_EQ(check_LUKS(d.d, p.p), 1);
    EXPECT_EQ(check_HFS(d.d, p.p, 0), 1);
    EXPECT_EQ(check_HFSP(d.d, p.p, 0), 1);
    EXPECT_EQ(check_ISO(d.d, p.p), 1);
    EXPECT_EQ(check_ufs(d.d, p.p, 0), 1);
    EXPECT_EQ(check_BSD(d.d, p.p, 0, 8), 1);
    EXPECT_EQ(check_sun_i386(d.d, p.p, 0), 1);
    EXPECT_EQ(check_sysv(d.d, p.p, 0), 1);
    EXPECT_EQ(check_BeFS(d.d, p.p), 1);
    EXPECT_EQ(check_HPFS(d.d, p.p, 0), 1);
    EXPECT_EQ(check_netware(d.d, p.p), 1);
    EXPECT_EQ(check_VMFS(d.d, p.p), 1);
    EXPECT_EQ(check_WBFS(d.d, p.p), 1);
    EXPECT_EQ(check_FATX(d.d, p.p), 1);
    EXPECT_EQ(check_ReFS(d.d, p.p), 1);
    EXPECT_EQ(check_btrfs(d.d, p.p), 1);
    EXPECT_EQ(check_xfs(d.d, p.p, 0), 1);
    EXPECT_EQ(check_JFS(d.d, p.p), 1);
    EXPECT_EQ(check_rfs(d.d, p.p, 0), 1);
    EXPECT_EQ(check_cramfs(d.d, p.p, 0), 1);
    EXPECT_EQ(check_gfs2(d.d, p.p), 1);
    EXPECT_EQ(check_ZFS(d.d, p.p), 1);
    // All the checks share this partition, so one that set a kind before it failed would show up
    // here.
    EXPECT_EQ(p->upart_type, UP_UNK);
}

// Pseudo-random superblocks with the magics planted: every recogniser stays inside its
// buffer (run under the sanitizers) and keeps its texts terminated.
TEST(RecogBounds, HostileBytesStayInsideTheBuffers) {
    // A fixed start value gives the same bytes in every run, so a failure can be repeated. It must
    // not be 0: the shifts and XORs below would then give 0 forever.
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    // The state is captured by reference, so the sequence goes on from one round to the next and
    // each round gets new bytes.
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int round = 0; round < 300; round++) {
        Bytes b(8192);
        for (auto &x : b.b)
            x = static_cast<uint8_t>(next());
        b.le32(0, 0xA92B4EFC); // md
        // Odd rounds take turns at major version 0 and 1 so that both md formats are reached; even
        // rounds keep a random version, which nearly always is neither.
        if (round % 2)
            b.le32(4, round % 4 == 1 ? 0 : 1);
        // The ext2 superblock is taken from 1024, so its magic at 56 goes to byte 1080.
        b.le16(56 + 1024, 0xEF53);
        // One partition passes through all the recognisers of a round, so each also meets the
        // values the ones before it left. The return values are ignored, since random bytes may be
        // accepted or refused.
        Part p;
        recover_MD(nullptr, b.as<mdp_superblock_s>(), p.p, 0, 0);
        // strnlen gives the full field size when it finds no zero, so this fails on a missing
        // terminator without reading past the field.
        EXPECT_LT(strnlen(p->info, sizeof(p->info)), sizeof(p->info));
        EXPECT_LT(strnlen(p->fsname, sizeof(p->fsname)), sizeof(p->fsname));
        recover_EXT2(nullptr, reinterpret_cast<const ext2_super_block *>(b.data() + 1024), p.p, 0, 0);
        test_LVM(nullptr, b.as<pv_disk_v2_t>(), nullptr, 0, 0);
        // Marks at the start go into copies, because b has to keep the md magic and the same
        // random bytes for the later calls.
        Bytes label = b;
        label.le32(0, 0x82564557).le32(132, 0x82564557);
        recover_BSD(nullptr, label.as<disklabel>(), p.p, 0, 0);
        Bytes x = b;
        x.str(0, "XFSB");
        recover_xfs(nullptr, x.as<xfs_sb>(), p.p, 0, 0);
        Bytes r = b;
        r.str(0, "ReIsEr4");
        // Here the byte after the text is random and not zero, so the end of the mark has to be
        // written by hand.
        r.b[7] = 0;
        recover_rfs(nullptr, r.as<reiserfs_super_block>(), p.p, 0, 0);
        recover_sysv(nullptr, b.as<sysv4_super_block>(), p.p, 0, 0);
        recover_BeFS(nullptr, b.as<disk_super_block>(), p.p, 0);
        Bytes w = b;
        w.str(0, "WBFS");
        // The shift at 8 is random in each round, so the range check on it is tried with many
        // values.
        recover_WBFS(nullptr, w.as<wbfs_head>(), p.p, 0, 0);
        recover_ufs(nullptr, b.as<ufs_super_block>(), p.p, 0, 0);
        Bytes h = b;
        h.str(0, "BD");
        recover_HFS(nullptr, h.as<hfs_mdb>(), p.p, 0, 0, 0);
        recover_ISO(b.as<iso_primary_descriptor>(), p.p);
        recover_btrfs(nullptr, b.as<btrfs_super_block>(), p.p, 0, 0);
        // Looks again after the last recogniser, because each may have written its own texts over
        // the ones checked above.
        EXPECT_LT(strnlen(p->info, sizeof(p->info)), sizeof(p->info));
        EXPECT_LT(strnlen(p->fsname, sizeof(p->fsname)), sizeof(p->fsname));
    }
}

}  // namespace
