// Disk images, a Windows imaging file, a capture and the head of an XFS volume made by the
// Debian tools, between random filler on one image, in a real search.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(BackupsSearch, SamplesBetweenRandomFillerComeBack) {
    // A fixed VirtualBox image and a Windows imaging file give their size; a sparse VMware
    // extent and a capture have no end of their own and run on to the next header.
    expect_samples_found("backups",
                         {
                             {"disk.vmdk", "vmdk", false},
                             {"disk.vdi", "vdi"},
                             {"sample.wim", "wim"},
                             {"capture.pcap", "pcap", false},
                         },
                         {"vmdk", "vdi", "wim", "pcap"});
}

TEST(BackupsSearch, XfsVolumeHeadComesBackAsItsStructures) {
    // The head of a volume: the superblock, then the allocation group's free-space and inode
    // headers in sectors 1 and 2, each carved as a sector of its own.  A superblock alone
    // gives its block size, so its file takes the filler after it up to that size.
    const recognizer_kit::Bytes head = recognizer_kit::sample("xfs.head", "backups");
    ASSERT_EQ(head.size(), 16384u);
    const uint64_t at = 0x8000, lone = 0x10000;
    const recognizer_kit::Bytes sb(head.begin(), head.begin() + 512);
    const std::vector<uint8_t> image = carvekit_image(0x20000, {{at, head}, {lone, sb}});
    const carvekit_result r = carvekit_search(image, {carvekit_format("xfs")});
    std::map<uint64_t, const carvekit_found *> found;
    for (const carvekit_found &f : r.files) {
        EXPECT_EQ(f.extension, "xfs");
        found[f.offset] = &f;
    }
    for (const uint64_t sector : {at + 512, at + 1024}) {
        SCOPED_TRACE(sector);
        ASSERT_TRUE(found.count(sector));
        ASSERT_EQ(found[sector]->size, 512u);
        EXPECT_TRUE(std::equal(found[sector]->bytes.begin(), found[sector]->bytes.end(),
                               head.begin() + static_cast<long>(sector - at)));
    }
    ASSERT_TRUE(found.count(lone));
    ASSERT_EQ(found[lone]->size, 4096u);
    EXPECT_TRUE(std::equal(sb.begin(), sb.end(), found[lone]->bytes.begin()));
    EXPECT_TRUE(std::equal(found[lone]->bytes.begin(), found[lone]->bytes.end(), image.begin() + lone));
}

} // namespace
