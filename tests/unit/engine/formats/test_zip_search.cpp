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

// A search for ZIP alone over a 48 MiB image of random bytes holding zip at 1 MiB; *read
// receives the bytes it read from the disk.
carvekit_result zip_search_reading(const recognizer_kit::Bytes &zip, uint64_t *read) {
    const uint64_t size = 48ull << 20, at = 1ull << 20;
    const std::vector<uint8_t> image = carvekit_image(size, {{at, zip}});
    disk_t *disk = memdisk_new(image);
    const carvekit_result r = carvekit_search_disk(disk, {carvekit_format("zip")});
    *read = memdisk_of(disk)->read_bytes;
    disk->clean(disk);
    return r;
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
        uint64_t read = 0;
        const carvekit_result r = zip_search_reading(*zip, &read);
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files[0].offset, 1ull << 20);
        EXPECT_EQ(r.files[0].size, zip->size());
        EXPECT_TRUE(r.files[0].bytes == *zip);
        // The block-size guess and the search each read the disk once.
        EXPECT_LT(read, 5 * (48ull << 20) / 2) << zip->size();
    }
}

// Archives that hold hundreds of archives whole (a web application's libraries, as members
// of their own or in one member whose sizes follow its data) meet an end record in each of
// them, and each end record costs a walk of the archive so far.  In the first, each walk
// goes on from where the walk before stood, and the archive ends at its own end record: the
// search does not run on to the disk's end and come back.  In the second, a walk reads the
// member again from its start, since the end of its data is not known until its descriptor:
// the walks stop at a few times the archive's length in all (some 80 MB here, where a walk
// at each of the 600 end records read 4 GB), the archive runs on to the disk's end, and the
// search comes back over the rest.  Each comes back whole.
TEST(ZipSearch, AnArchiveOfStoredArchivesIsWalkedAFewTimesAtMost) {
    // The block-size guess and the search each read the 48 MiB once; the second archive's
    // run to the disk's end and the search's return over it read some of it twice more.
    const struct {
        const char *name;
        uint64_t most;
    } rows[] = {{"libraries.zip", 120ull << 20}, {"streamed-libraries.zip", 6 * (48ull << 20)}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const recognizer_kit::Bytes zip = recognizer_kit::sample(row.name, "zip");
        ASSERT_GT(zip.size(), 4000000u);
        uint64_t read = 0;
        const carvekit_result r = zip_search_reading(zip, &read);
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files[0].offset, 1ull << 20);
        EXPECT_TRUE(r.files[0].bytes == zip);
        EXPECT_LT(read, row.most);
    }
}
