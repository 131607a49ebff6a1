// ZIP archives in a real search: what zip (plain, zip64 with and without its own extra
// fields before the zip64 field, UTF-8 names, into a pipe), fastjar and python write in the
// member orders of OpenDocument, EPUB and Office files, between random filler on one image,
// comes back whole with its extension, newest entry time and bytes; and a Java archive of
// 900 members, whose central directory is longer than the walk reads at once.
#include <gtest/gtest.h>

#include "memdisk.h"
#include "sample_search.h"

namespace {

TEST(ZipSearch, SamplesBetweenRandomFillerComeBack) {
    const int32_t t = 1600000000; // every member's time
    expect_samples_found("zip",
                         {
                             {"plain.zip", "zip", true, t},
                             {"zip64.zip", "zip", true, t},
                             {"zip64-extras.zip", "zip", true, t},
                             {"names.zip", "zip", true, t},
                             {"stream.zip", "zip", true, t},
                             {"stdin.zip", "zip", true, t},
                             {"stored.zip", "zip", true, t},
                             {"piped.zip", "zip", true, t},
                             {"app.jar", "zip", true, t},
                             {"many.jar", "zip", true, t},
                             {"comment.zip", "zip", true, t},
                             {"text.odt", "odt", true, t},
                             {"book.epub", "epub", true, t},
                             {"report.docx", "docx", true, t},
                             {"sheet.xlsx", "xlsx", true, t},
                             {"slides.pptx", "pptx", true, t},
                         },
                         {"zip", "doc", "gz", "pdf", "jpg", "png"});
}

} // namespace

// An archive whose member header lies on a block boundary ends, for the search, at that
// header; its second chance reads on from the disk and finds the whole archive, which
// comes back as one file, the member never as a file of its own, even when less than the
// recopy's 30 MiB of the disk lies after the archive.
TEST(ZipSearch, AnArchiveWithAMemberOnABlockBoundaryComesBackAsOneFile) {
    const recognizer_kit::Bytes zip = recognizer_kit::sample("boundary.zip", "zip");
    ASSERT_FALSE(zip.empty());
    const uint64_t size = 40ull << 20;
    for (const uint64_t at : {uint64_t(1) << 20, uint64_t(size - (2ull << 20))}) {
        SCOPED_TRACE(at);
        const std::vector<uint8_t> image = carvekit_image(size, {{at, zip}});
        const carvekit_result r = carvekit_search(image, {carvekit_format("zip")});
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files[0].offset, at);
        EXPECT_EQ(r.files[0].extension, "zip");
        EXPECT_EQ(r.files[0].size, zip.size());
        EXPECT_TRUE(r.files[0].bytes == zip);
    }
}

// An archive longer than its second chance reads (30 MiB), every member header of it on a
// block boundary: those headers are its own members' records, where the walk of the
// archive so far stands, so the archive goes on over them and comes back whole as one
// file; before, each ended the archive, and it came back as pieces from one member on.
TEST(ZipSearch, AnArchiveLongerThanASecondChanceWithMembersOnBlockBoundariesComesBackWhole) {
    const recognizer_kit::Bytes zip = recognizer_kit::sample("long-boundary.zip", "zip");
    ASSERT_GT(zip.size(), 31457280u);
    const uint64_t size = 48ull << 20, at = 3ull << 20;
    const std::vector<uint8_t> image = carvekit_image(size, {{at, zip}});
    const carvekit_result r = carvekit_search(image, {carvekit_format("zip")});
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].offset, at);
    EXPECT_EQ(r.files[0].size, zip.size());
    EXPECT_TRUE(r.files[0].bytes == zip);
}

// An archive ends at the end record of its central directory, after its comment: the
// search does not run on over the bytes after it (with no other format chosen, to the
// disk's end) and come back to examine them a second time.  An archive stored whole inside
// another (its end record in the outer one's data) ends nothing.  Each comes back whole.
TEST(ZipSearch, AnArchiveEndsAtItsEndRecord) {
    const recognizer_kit::Bytes many = recognizer_kit::sample("many.jar", "zip");
    const recognizer_kit::Bytes comment = recognizer_kit::sample("comment.zip", "zip");
    const recognizer_kit::Bytes nested = recognizer_kit::sample("nested.zip", "zip");
    ASSERT_FALSE(many.empty());
    ASSERT_FALSE(comment.empty());
    ASSERT_FALSE(nested.empty());
    for (const recognizer_kit::Bytes *zip : {&many, &comment, &nested}) {
        const uint64_t size = 48ull << 20, at = 1ull << 20;
        const std::vector<uint8_t> image = carvekit_image(size, {{at, *zip}});
        disk_t *disk = memdisk_new(image);
        const carvekit_result r = carvekit_search_disk(disk, {carvekit_format("zip")});
        const uint64_t read = memdisk_of(disk)->read_bytes;
        disk->clean(disk);
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files[0].offset, at);
        EXPECT_EQ(r.files[0].size, zip->size());
        EXPECT_TRUE(r.files[0].bytes == *zip);
        // The block-size guess and the search each read the disk once.
        EXPECT_LT(read, 5 * size / 2) << zip->size();
    }
}

// An archive that stores hundreds of archives whole (a web application's libraries) meets an
// end record in each of them: the search walks it a few times at most, not once for each,
// and it comes back whole.
TEST(ZipSearch, AnArchiveOfStoredArchivesIsWalkedAFewTimesAtMost) {
    const recognizer_kit::Bytes zip = recognizer_kit::sample("libraries.zip", "zip");
    ASSERT_GT(zip.size(), 4000000u);
    const uint64_t size = 48ull << 20, at = 1ull << 20;
    const std::vector<uint8_t> image = carvekit_image(size, {{at, zip}});
    disk_t *disk = memdisk_new(image);
    const carvekit_result r = carvekit_search_disk(disk, {carvekit_format("zip")});
    const uint64_t read = memdisk_of(disk)->read_bytes;
    disk->clean(disk);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].offset, at);
    EXPECT_TRUE(r.files[0].bytes == zip);
    // A walk for each of the 200 end records would read some 400 MB.
    EXPECT_LT(read, 4 * size);
}
