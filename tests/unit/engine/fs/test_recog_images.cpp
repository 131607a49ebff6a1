// Recognisers on file-system images made by the real tools (tests/fixtures/make_fs_images.sh):
// the check of each kind on the whole image and inside the partitions of an MBR and a GPT
// disk, the recover of each kind on the superblock bytes read from the image, the backup
// superblocks of ext4 and ext2 with the primary wiped, and rejected corrupted superblocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "table/analyse.h"
#include "fs/btrfs.h"
#include "fs/cramfs.h"
#include "fs/ext2.h"
#include "fixtures.h"
#include "disk/fnctdsk.h"
#include "fs/gfs2.h"
#include "fs/hfs.h"
#include "fs/hfsp.h"
#include "fs/iso.h"
#include "fs/jfs.h"
#include "disk/log_part.h"
#include "fs/luks.h"
#include "table/partgpt.h"
#include "table/parti386.h"
#include "table/partnone.h"
#include "fs/rfs.h"
#include "fs/swap.h"
#include "disk/win32.h"
#include "fs/xfs.h"

namespace {

// An empty path from here is what ImageDisk takes to mean that the image is missing, so its get()
// stays null.
std::string fs_image(const std::string &name) { return fixture_path("fs/" + name); }

// An image file opened read-only as a disk, closed with the object.
class ImageDisk {
public:
    // Opening never throws or fails a test by itself: an empty path or a failed open just leaves
    // disk_ null. Each test therefore asserts on get() before it dereferences the disk.
    explicit ImageDisk(const std::string &name) : path_(fs_image(name)) {
        if (!path_.empty())
            disk_ = file_test_availability(path_.c_str(), 0, 0);
    }
    // The disk is released through its own clean pointer, so a disk_t taken from get() must not be
    // used after this object's scope. The tests free their partitions and lists before that point.
    ~ImageDisk() {
        if (disk_ != nullptr)
            disk_->clean(disk_);
    }
    // A copy would hold the same disk_t and clean it a second time. Declaring the copy operations
    // deleted also keeps the compiler from supplying move operations, so exactly one object owns
    // each disk.
    ImageDisk(const ImageDisk &) = delete;
    ImageDisk &operator=(const ImageDisk &) = delete;
    disk_t *get() const { return disk_; }
    // Tests that hand raw superblock bytes to a recover function need the path as well as the
    // disk, because read_bytes opens the file separately.
    const std::string &path() const { return path_; }

private:
    std::string path_;
    disk_t *disk_ = nullptr;
};

// Always returns exactly count bytes. The buffer is zeroed first, so a missing file or a read past
// the end gives zeros instead of an error, and a cast to a superblock type stays in bounds as long
// as count covers the fields that are read.
std::vector<unsigned char> read_bytes(const std::string &path, uint64_t offset, size_t count) {
    std::vector<unsigned char> bytes(count, 0);
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(count));
    return bytes;
}

using check_fn = std::function<int(disk_t *, partition_t *)>;

// One row pairs an image with the check that must accept it and with the type, label and
// description text that the check must leave in the partition.
struct Expected {
    const char *image;
    check_fn check;
    upart_type_t kind;
    const char *fsname;
    const char *info;
};

// The wrappers give checks with different parameter lists one signature. Each lambda also has a
// closure type of its own, and copies of one wrapper keep that type; ChecksRejectTheOtherKinds
// compares target_type() to tell whether two rows share a check.
const check_fn k_ext2 = [](disk_t *d, partition_t *p) { return check_EXT2(d, p, 0); };
const check_fn k_swap = [](disk_t *d, partition_t *p) { return check_Linux_SWAP(d, p); };
const check_fn k_xfs = [](disk_t *d, partition_t *p) { return check_xfs(d, p, 0); };
const check_fn k_btrfs = [](disk_t *d, partition_t *p) { return check_btrfs(d, p); };
const check_fn k_jfs = [](disk_t *d, partition_t *p) { return check_JFS(d, p); };
const check_fn k_rfs = [](disk_t *d, partition_t *p) { return check_rfs(d, p, 0); };
const check_fn k_cramfs = [](disk_t *d, partition_t *p) { return check_cramfs(d, p, 0); };
const check_fn k_iso = [](disk_t *d, partition_t *p) { return check_ISO(d, p); };
const check_fn k_luks = [](disk_t *d, partition_t *p) { return check_LUKS(d, p); };
const check_fn k_hfs = [](disk_t *d, partition_t *p) { return check_HFS(d, p, 0); };
const check_fn k_gfs2 = [](disk_t *d, partition_t *p) { return check_gfs2(d, p); };

const std::vector<Expected> &expectations() {
    // Built on the first call, which comes from a running test, so the namespace-scope wrappers
    // copied into the rows are already initialised. The table then lives until the program ends,
    // which keeps the pointers returned by expected_for valid.
    static const std::vector<Expected> table = {
        {"ext2-1k.img", k_ext2, UP_EXT2, "ext2lbl", "ext2 blocksize=1024 Large_file Sparse_SB"},
        {"ext3.img", k_ext2, UP_EXT3, "ext3lbl", "ext3 blocksize=2048 Large_file Sparse_SB"},
        {"ext4.img", k_ext2, UP_EXT4, "ext4lbl", "ext4 blocksize=4096 Large_file Sparse_SB"},
        // Extents alone do not make ext4.
        {"ext2-extents.img", k_ext2, UP_EXT2, "extlbl", "ext2 blocksize=1024 Large_file Sparse_SB"},
        {"swap.img", k_swap, UP_LINSWAP2, "", "SWAP2 version 1, pagesize=4096"},
        {"swap8k.img", k_swap, UP_LINSWAP2_8K, "", "SWAP2 version 1, pagesize=8192"},
        {"xfs.img", k_xfs, UP_XFS5, "xfslbl", "XFS CRC enabled, blocksize=4096"},
        {"xfs4.img", k_xfs, UP_XFS4, "xfs4lbl", "XFS 6.2+ - bitmap version, blocksize=4096"},
        {"btrfs.img", k_btrfs, UP_BTRFS, "btrlbl", "btrfs blocksize=4096"},
        {"jfs.img", k_jfs, UP_JFS, "jfslbl", "JFS 1, blocksize=4096"},
        {"rfs.img", k_rfs, UP_RFS2, "rfslbl", "ReiserFS 3.6 with standard journal blocksize=4096"},
        {"cramfs.img", k_cramfs, UP_CRAMFS, "cramlbl", "cramfs"},
        {"cramfs-p.img", k_cramfs, UP_CRAMFS, "cramlbl", "cramfs"},
        {"iso.img", k_iso, UP_ISO, "ISOLBL", "ISO9660 blocksize=2048"},
        {"luks.img", k_luks, UP_LUKS, "", "LUKS 1"},
        {"hfs.img", k_hfs, UP_HFS, "hfslbl", "HFS blocksize=512"},
        {"gfs2.img", k_gfs2, UP_GFS2, "", ""},
    };
    return table;
}

// Compares the text of the names, not the pointers. A null result means that the layout names an
// image with no row in the table, and callers assert on it before using the row.
const Expected *expected_for(const std::string &image) {
    for (const auto &e : expectations())
        if (image == e.image)
            return &e;
    return nullptr;
}

// Shared by the whole-image and the in-partition tests, which differ only in offset and size. It
// uses EXPECT throughout, so one failure does not hide the others and the partition is always
// freed at the end.
void expect_recognised(const Expected &e, disk_t *disk, uint64_t offset, uint64_t size, const std::string &where) {
    // A new partition for every call, so that text left by an earlier check cannot satisfy the
    // comparisons below.
    partition_t *p = partition_new(&arch_none);
    p->part_offset = offset;
    p->part_size = size;
    // Checks return 0 when they recognise the file system and 1 when they do not.
    EXPECT_EQ(e.check(disk, p), 0) << where;
    EXPECT_EQ(p->upart_type, e.kind) << where;
    EXPECT_STREQ(p->fsname, e.fsname) << where;
    EXPECT_STREQ(p->info, e.info) << where;
    // A check never moves or resizes the partition.
    EXPECT_EQ(p->part_offset, offset) << where;
    EXPECT_EQ(p->part_size, size) << where;
    free(p);
}

TEST(RecogImages, EachKindOnTheWholeImage) {
    for (const auto &e : expectations()) {
        // The object is scoped to the loop body, so each image is closed before the next one is
        // opened.
        ImageDisk image(e.image);
        ASSERT_NE(image.get(), nullptr) << "fixture fs/" << e.image;
        expect_recognised(e, image.get(), 0, image.get()->disk_size, e.image);
    }
}

// Every other kind's check turns the image down: no recogniser takes another's bytes.
TEST(RecogImages, ChecksRejectTheOtherKinds) {
    for (const auto &e : expectations()) {
        ImageDisk image(e.image);
        ASSERT_NE(image.get(), nullptr) << e.image;
        for (const auto &other : expectations()) {
            // Rows that share a check are skipped even when their kinds differ, because one
            // function legitimately accepts several kinds. For example, ext2-1k.img and ext4.img
            // both use k_ext2, so that check would return 0 on either image; the two swap rows and
            // the two XFS rows are alike in this.
            if (other.kind == e.kind || other.check.target_type() == e.check.target_type())
                continue;
            if (std::string(other.image).rfind("cramfs", 0) == 0 && std::string(e.image).rfind("cramfs", 0) == 0)
                continue;
            partition_t *p = partition_new(&arch_none);
            p->part_size = image.get()->disk_size;
            EXPECT_EQ(other.check(image.get(), p), 1) << other.image << "'s check on " << e.image;
            // Returning 1 is not enough: a check that set the type before it turned the bytes down
            // would leave a wrong kind behind for its caller.
            EXPECT_EQ(p->upart_type, UP_UNK) << other.image << "'s check on " << e.image;
            free(p);
        }
    }
}

// One record of layout.txt: the disk image, the partition's number on it, its start and size in
// bytes, and the name of the image that it holds. That name is the key into expectations().
struct LayoutLine {
    std::string disk;
    unsigned int index;
    uint64_t start;
    uint64_t size;
    std::string image;
};

std::vector<LayoutLine> layout() {
    std::vector<LayoutLine> lines;
    std::ifstream in(fs_image("layout.txt"));
    LayoutLine l;
    // Fields are separated by whitespace and numbers are decimal. Reading stops at the first
    // record that does not parse, so a malformed line drops everything after it, and a missing
    // file gives an empty list.
    while (in >> l.disk >> l.index >> l.start >> l.size >> l.image)
        lines.push_back(l);
    return lines;
}

// The partitions of the MBR and GPT disks, checked at their place on the disk.
TEST(RecogImages, EachKindInsideAPartition) {
    const auto lines = layout();
    // Without this minimum, a missing or truncated layout file would leave the loop with little or
    // nothing to test and the test would still pass.
    ASSERT_GE(lines.size(), 19u) << "fixture fs/layout.txt";
    for (const auto &l : lines) {
        const Expected *e = expected_for(l.image);
        ASSERT_NE(e, nullptr) << l.image;
        ImageDisk disk(l.disk);
        ASSERT_NE(disk.get(), nullptr) << l.disk;
        // The row is the same one used for the whole image, so the label and description must not
        // depend on where the file system starts. A check that read from the disk's start instead
        // of from part_offset would fail here.
        expect_recognised(*e, disk.get(), l.start, l.size, l.disk + " partition " + std::to_string(l.index));
    }
}

// The MBR and GPT handlers read the two disks and each entry's recogniser names its kind.
TEST(RecogImages, TableHandlersRecogniseEachPartition) {
    // The layout covers both disks; the inner loop below picks out the lines of the disk being
    // read.
    const auto lines = layout();
    struct Table {
        const char *disk;
        const arch_fnct_t *arch;
    } tables[] = {{"mbr-fs.img", &arch_i386}, {"gpt-fs.img", &arch_gpt}};
    for (const auto &t : tables) {
        ImageDisk disk(t.disk);
        ASSERT_NE(disk.get(), nullptr) << t.disk;
        // Set before the read so that code reaching the handler through the disk sees the same
        // table type as the one called on the next line.
        disk.get()->arch = t.arch;
        // The list and its partitions belong to the test until part_free_list, so p below only
        // borrows from it.
        list_part_t *list = t.arch->read_part(disk.get(), 0, 0);
        ASSERT_NE(list, nullptr) << t.disk;
        unsigned int found = 0;
        for (const auto &l : lines) {
            if (l.disk != t.disk)
                continue;
            const Expected *e = expected_for(l.image);
            ASSERT_NE(e, nullptr);
            const partition_t *p = nullptr;
            // Entries are matched by exact start and size, not by position or number, so the
            // handler may list them in another order or add entries that the layout does not
            // mention.
            for (const list_part_t *el = list; el != nullptr; el = el->next)
                if (el->part->part_offset == l.start && el->part->part_size == l.size)
                    p = el->part;
            ASSERT_NE(p, nullptr) << t.disk << " partition " << l.index;
            // No check is called in this test: the type, label and description compared here were
            // filled in by read_part itself.
            EXPECT_EQ(p->upart_type, e->kind) << t.disk << " partition " << l.index;
            EXPECT_STREQ(p->fsname, e->fsname) << t.disk << " partition " << l.index;
            EXPECT_STREQ(p->info, e->info) << t.disk << " partition " << l.index;
            found++;
        }
        // Guards against a layout with no lines for this disk, in which case the inner loop would
        // compare nothing and pass.
        EXPECT_GE(found, 9u) << t.disk;
        part_free_list(list);
    }
}

// check_linux, which the table handlers call for Linux entries, finds every Linux kind.
TEST(RecogImages, CheckLinuxFindsTheLinuxKinds) {
    for (const auto &l : layout()) {
        const Expected *e = expected_for(l.image);
        ASSERT_NE(e, nullptr);
        // In the recover cases below these two kinds get the MBR types 0x82 and 0xAF, not the 0x83
        // of the Linux file systems, so nothing is asked of check_linux for them.
        if (e->kind == UP_LINSWAP2 || e->kind == UP_HFS)
            continue;
        ImageDisk disk(l.disk);
        ASSERT_NE(disk.get(), nullptr);
        partition_t *p = partition_new(&arch_none);
        p->part_offset = l.start;
        p->part_size = l.size;
        // Only the position and size are given, with no hint of the expected kind, so check_linux
        // has to settle on the right recogniser by itself.
        EXPECT_EQ(check_linux(disk.get(), p, 0), 0) << l.disk << " " << l.index;
        EXPECT_EQ(p->upart_type, e->kind) << l.disk << " " << l.index;
        EXPECT_STREQ(p->info, e->info) << l.disk << " " << l.index;
        free(p);
    }
}

// Recover functions take superblock bytes that the caller has already read, unlike the checks,
// which are given only a disk and a partition. Each row says which bytes to hand over and what
// must be derived from them.
struct RecoverCase {
    const char *image;
    uint64_t sb_at;   // where the probe reads the superblock
    size_t sb_bytes;  // how much it hands over
    std::function<int(disk_t *, const unsigned char *, partition_t *)> recover;
    upart_type_t kind;
    // In bytes, and worked out from the superblock, since the test leaves the size unset. The ext4
    // row expects 448 << 20 = 469762048, and the ISO row 358400, which is 175 blocks of 2048.
    uint64_t part_size;
    // Where the superblock normally sits relative to the file system's start. In the rows where
    // this and sb_size are not 0 they equal sb_at and sb_bytes; the other rows expect both to stay
    // 0.
    uint64_t sborg_offset;
    uint32_t sb_size;
    // The MBR partition type that recover assigns. The ISO row expects 0, meaning that none is
    // set.
    unsigned int mbr_type;
};

TEST(RecogImages, RecoverDescribesTheFileSystemFromItsSuperblock) {
    const std::vector<RecoverCase> cases = {
        {"ext4.img", 1024, 1024,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_EXT2(d, reinterpret_cast<const ext2_super_block *>(b), p, 0, 0);
         },
         UP_EXT4, 448u << 20, 1024, 1024, 0x83},
        {"btrfs.img", 65536, 4096,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_btrfs(d, reinterpret_cast<const btrfs_super_block *>(b), p, 0, 0);
         },
         UP_BTRFS, 120u << 20, 65536, 4096, 0x83},
        {"jfs.img", 32768, 512,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_JFS(d, reinterpret_cast<const jfs_superblock *>(b), p, 0, 0);
         },
         UP_JFS, 16u << 20, 32768, 512, 0x83},
        {"rfs.img", 65536, 4608,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_rfs(d, reinterpret_cast<const reiserfs_super_block *>(b), p, 0, 0);
         },
         UP_RFS2, 40u << 20, 0, 0, 0x83},
        {"xfs.img", 0, 512,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_xfs(d, reinterpret_cast<const xfs_sb *>(b), p, 0, 0);
         },
         UP_XFS5, 300u << 20, 0, 0, 0x83},
        {"cramfs-p.img", 512, 512,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_cramfs(d, reinterpret_cast<const cramfs_super *>(b), p, 0, 0);
         },
         UP_CRAMFS, 4096, 0, 0, 0x83},
        {"iso.img", 32768, 2048,
         [](disk_t *, const unsigned char *b, partition_t *p) {
             return recover_ISO(reinterpret_cast<const iso_primary_descriptor *>(b), p);
         },
         UP_ISO, 358400, 0, 0, 0},
        {"hfs.img", 1024, 512,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_HFS(d, reinterpret_cast<const hfs_mdb *>(b), p, 0, 0, 0);
         },
         UP_HFS, 4u << 20, 1024, 512, 0xAF},
        {"gfs2.img", 65536, 512,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_gfs2(d, reinterpret_cast<const gfs2_sb *>(b), p, 0);
         },
         UP_GFS2, 512, 0, 0, 0x83},
        {"luks.img", 0, 512,
         [](disk_t *d, const unsigned char *b, partition_t *p) {
             return recover_LUKS(d, reinterpret_cast<const luks_phdr *>(b), p, 0, 0);
         },
         UP_LUKS, 2u << 20, 0, 0, 0x83},
        {"swap.img", 0, 8192,
         [](disk_t *, const unsigned char *b, partition_t *p) {
             return recover_Linux_SWAP(reinterpret_cast<const swap_header *>(b), p);
         },
         UP_LINSWAP2, 4u << 20, 0, 0, 0x82},
    };
    for (const auto &c : cases) {
        ImageDisk image(c.image);
        ASSERT_NE(image.get(), nullptr) << c.image;
        // The superblock starts at the first byte of the vector, whose storage is aligned for
        // ordinary integer types, so the casts in the lambdas do not produce misaligned fields.
        // The vector must outlive the recover call.
        const auto bytes = read_bytes(image.path(), c.sb_at, c.sb_bytes);
        partition_t *p = partition_new(&arch_none);
        EXPECT_EQ(c.recover(image.get(), bytes.data(), p), 0) << c.image;
        EXPECT_EQ(p->upart_type, c.kind) << c.image;
        EXPECT_EQ(p->part_size, c.part_size) << c.image;
        EXPECT_EQ(p->sborg_offset, c.sborg_offset) << c.image;
        EXPECT_EQ(p->sb_size, c.sb_size) << c.image;
        // Zero means that the primary superblock was used; the backup test below expects the
        // backup's distance here instead.
        EXPECT_EQ(p->sb_offset, 0u) << c.image;
        // The partition is handed over at the file system's start, not at the superblock's
        // address, even for JFS, whose superblock lies at 32768. Recover must leave that start
        // alone.
        EXPECT_EQ(p->part_offset, 0u) << c.image;
        EXPECT_EQ(p->part_type_i386, c.mbr_type) << c.image;
        free(p);
    }
}

// ext2/3/4 backup superblocks: group 3 of a 4 KiB-block ext4 at 402653184, of a 1 KiB-block
// ext2 at 25166848, each read where the whole-disk probe reads it, with the primary wiped.
TEST(RecogImages, BackupSuperblockOfGroup3MovesToTheFileSystemStart) {
    // The offsets follow from the usual group sizes. With 4 KiB blocks a group has 32768 blocks,
    // so group 3 starts at 3 * 32768 * 4096 = 402653184. With 1 KiB blocks a group has 8192 blocks
    // and the first data block is 1, giving (3 * 8192 + 1) * 1024 = 25166848.
    struct Case {
        const char *image;
        uint64_t at;
        upart_type_t kind;
        const char *info;
    } cases[] = {
        {"ext4-nosb.img", 402653184, UP_EXT4, "ext4 blocksize=4096 Large_file Sparse_SB Backup_SB"},
        {"ext2-1k-nosb.img", 25166848, UP_EXT2, "ext2 blocksize=1024 Large_file Sparse_SB Backup_SB"},
    };
    for (const auto &c : cases) {
        ImageDisk image(c.image);
        ASSERT_NE(image.get(), nullptr) << c.image;
        partition_t *p = partition_new(&arch_none);
        // The primary is gone.
        EXPECT_EQ(check_EXT2(image.get(), p, 0), 1) << c.image;
        const auto sb = read_bytes(image.path(), c.at, 1024);
        // Here part_offset is the address where the superblock was found, not the file system's
        // start. Recover has to subtract the backup's own distance, and since these file systems
        // begin at byte 0 the result must be 0.
        p->part_offset = c.at;
        ASSERT_EQ(recover_EXT2(image.get(), reinterpret_cast<const ext2_super_block *>(sb.data()), p, 0, 0), 0)
            << c.image;
        EXPECT_EQ(p->part_offset, 0u) << c.image;
        // The two fields answer different questions: sb_offset tells which copy was used, while
        // sborg_offset still gives the primary's normal place at 1024.
        EXPECT_EQ(p->sb_offset, c.at) << c.image;
        EXPECT_EQ(p->sborg_offset, 1024u) << c.image;
        EXPECT_EQ(p->upart_type, c.kind) << c.image;
        EXPECT_STREQ(p->info, c.info) << c.image;
        // The label follows from the image's name: a name beginning with ext4 expects ext4lbl, and
        // the other case expects ext2lbl.
        EXPECT_STREQ(p->fsname, std::string(c.image).rfind("ext4", 0) == 0 ? "ext4lbl" : "ext2lbl") << c.image;
        free(p);
    }
}

// A backup found too close to the disk's start cannot be the file system's.
TEST(RecogImages, BackupSuperblockBeforeItsOwnPlaceIsRefused) {
    ImageDisk image("ext2-1k-nosb.img");
    ASSERT_NE(image.get(), nullptr);
    const auto sb = read_bytes(image.path(), 25166848, 1024);
    partition_t *p = partition_new(&arch_none);
    // The group-3 backup belongs 25166848 bytes after the file system's start, but the address
    // given is only 1048576, so the start would lie before the beginning of the disk.
    p->part_offset = 1024 * 1024;
    EXPECT_EQ(recover_EXT2(image.get(), reinterpret_cast<const ext2_super_block *>(sb.data()), p, 0, 0), 1);
    free(p);
}

// Superblocks read from real images and then damaged are turned down.
TEST(RecogImages, CorruptedSuperblocksAreRejected) {
    {
        auto sb = read_bytes(fs_image("ext4.img"), 1024, 1024);
        const auto *s = reinterpret_cast<const ext2_super_block *>(sb.data());
        // The untouched superblock must pass first, so that each rejection below can be put down
        // to the one changed value. A null partition leaves out the comparison with the
        // partition's size.
        ASSERT_EQ(test_EXT2(s, nullptr), 0);
        // Every variant starts from a new copy. This keeps the damages apart and leaves sb intact,
        // which matters because s still points into it for the size test at the end.
        auto state = sb;
        state[58] = 4; // s_state with an unknown bit
        EXPECT_EQ(test_EXT2(reinterpret_cast<const ext2_super_block *>(state.data()), nullptr), 5);
        auto log = sb;
        // The block size is 1024 << value, so the image's 4096 comes from 2, while 7 would mean
        // 131072. Each kind of damage has its own return code, which shows that the intended test
        // caught it.
        log[24] = 7; // s_log_block_size
        EXPECT_EQ(test_EXT2(reinterpret_cast<const ext2_super_block *>(log.data()), nullptr), 7);
        auto magic = sb;
        // The field is little-endian, so this clears the low byte of 0xEF53 and leaves 0xEF00.
        magic[56] = 0;
        EXPECT_EQ(test_EXT2(reinterpret_cast<const ext2_super_block *>(magic.data()), nullptr), 1);
        // Declared larger than a 1 MiB partition.
        partition_t *p = partition_new(&arch_none);
        // The superblock is valid but describes 448 MiB. Only the partition's size makes it
        // unacceptable, hence a separate code, 8.
        p->part_size = 1 << 20;
        EXPECT_EQ(test_EXT2(s, p), 8);
        free(p);
    }
    {
        auto sb = read_bytes(fs_image("xfs.img"), 0, 512);
        ASSERT_EQ(test_xfs(nullptr, reinterpret_cast<const xfs_sb *>(sb.data()), nullptr, 0), 0);
        auto bad = sb;
        // The field is a base-2 logarithm, and shifting an integer by 200 is undefined in C++, so
        // the value has to be refused before it is used as a shift count.
        bad[120] = 200; // sb_blocklog far beyond any block size
        EXPECT_EQ(test_xfs(nullptr, reinterpret_cast<const xfs_sb *>(bad.data()), nullptr, 0), 1);
        // Restores the whole superblock, so that the previous damage cannot be what causes the
        // next rejection.
        bad = sb;
        // A logarithm of 10 stands for 1024-byte sectors, which contradicts the size stored in the
        // separate sb_sectsize field.
        bad[121] = 10; // sb_sectlog no longer matches sb_sectsize
        EXPECT_EQ(test_xfs(nullptr, reinterpret_cast<const xfs_sb *>(bad.data()), nullptr, 0), 1);
    }
    {
        auto sb = read_bytes(fs_image("jfs.img"), 32768, 512);
        // JFS stores this field little-endian: 0 + 6 * 256 = 1536.
        sb[16] = 0;
        sb[17] = 6; // s_bsize 1536: not a power of two
        partition_t *p = partition_new(&arch_none);
        // The disk is null, so the refusal has to come from the superblock bytes alone.
        EXPECT_EQ(recover_JFS(nullptr, reinterpret_cast<const jfs_superblock *>(sb.data()), p, 0, 0), 1);
        free(p);
    }
    {
        auto sb = read_bytes(fs_image("rfs.img"), 65536, 4608);
        // Little-endian again: 0 + 2 * 256 = 512.
        sb[44] = 0;
        sb[45] = 2; // s_blocksize 512
        EXPECT_EQ(test_rfs(nullptr, reinterpret_cast<const reiserfs_super_block *>(sb.data()), nullptr, 0), 1);
    }
    {
        auto mdb = read_bytes(fs_image("hfs.img"), 1024, 512);
        // HFS is big-endian and the four-byte field starts at 20, so byte 22 counts in units of
        // 256. The image's 512 is 0x200; this makes it 0x300 = 768, which is not a multiple of the
        // 512-byte sector.
        mdb[22] = 0x03; // drAlBlkSiz 0x300
        EXPECT_EQ(test_HFS(nullptr, reinterpret_cast<const hfs_mdb *>(mdb.data()), nullptr, 0, 0), 1);
    }
}

// The whole-disk handler on each image: the kinds that its probes reach are found, the
// others stay unknown; offset and size always cover the whole disk.
TEST(RecogImages, WholeDiskHandler) {
    // For rows of kind UP_UNK the sb_offset column is not compared.
    struct Case {
        const char *image;
        upart_type_t kind;
        const char *fsname;
        uint64_t sb_offset;
    } cases[] = {
        // Found from the group-3 backup; the re-check at offset 0 then refreshes the texts
        // from the intact primary, while the superblock fields still name the backup.
        {"ext2-1k.img", UP_EXT2, "ext2lbl", 25166848},
        {"ext2-1k-nosb.img", UP_EXT2, "ext2lbl", 25166848},
        {"ext4.img", UP_EXT4, "ext4lbl", 402653184},
        {"ext4-nosb.img", UP_EXT4, "ext4lbl", 402653184},
        {"ext3.img", UP_UNK, "", 0},                   // too small for a group-3 backup
        {"btrfs.img", UP_BTRFS, "btrlbl", 0},
        {"jfs.img", UP_JFS, "jfslbl", 0},
        {"rfs.img", UP_RFS2, "rfslbl", 0},
        {"cramfs-p.img", UP_CRAMFS, "cramlbl", 0},
        {"iso.img", UP_ISO, "ISOLBL", 0},
        {"hfs.img", UP_HFS, "hfslbl", 0},
        {"gfs2.img", UP_GFS2, "", 0},
        {"xfs.img", UP_UNK, "", 0},                    // no whole-disk probe for XFS,
        {"swap.img", UP_UNK, "", 0},                   // swap
        {"luks.img", UP_UNK, "", 0},                   // or LUKS
    };
    for (const auto &c : cases) {
        ImageDisk image(c.image);
        ASSERT_NE(image.get(), nullptr) << c.image;
        // Calls the handler directly, so the test does not have to set the disk's arch first.
        list_part_t *list = read_part_none(image.get(), 0, 0);
        ASSERT_NE(list, nullptr) << c.image;
        const partition_t *p = list->part;
        EXPECT_EQ(p->upart_type, c.kind) << c.image;
        EXPECT_STREQ(p->fsname, c.fsname) << c.image;
        // Holds for the rows found through a backup too: the superblock's address must not remain
        // as the partition's start.
        EXPECT_EQ(p->part_offset, 0u) << c.image;
        // The size must be the disk's and not the one that recover derives. For GFS2, for example,
        // recover alone gives 512.
        EXPECT_EQ(p->part_size, image.get()->disk_size) << c.image;
        if (c.kind != UP_UNK) {
            EXPECT_EQ(p->sb_offset, c.sb_offset) << c.image;
            // The partition line the service sends as the description names the kind and label.
            const std::string line = aff_part_aux(3, image.get(), p);
            EXPECT_NE(line.find(c.fsname), std::string::npos) << line;
        }
        // Comes last because p points into this list.
        part_free_list(list);
    }
}

}  // namespace
