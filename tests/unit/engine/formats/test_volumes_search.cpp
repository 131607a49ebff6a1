// The volume recognisers in a real search: a FAT volume, an ext2 file system and an ISO
// 9660 image made by the Debian tools, between random filler on one image, come back whole
// at the size their boot sector, superblock or volume descriptor gives.
#include <gtest/gtest.h>

#include "sample_search.h"

namespace {

TEST(VolumesSearch, SamplesBetweenRandomFillerComeBack) {
    // "fat" and "ext" each name two rows: the FAT subdirectory and the ext superblock come
    // first, so the volume rows are enabled by their records.
    expect_samples_found("volumes",
                         {
                             {"volume.fat", "fat"},
                             {"volume.ext", "ext"},
                             {"volume.iso", "iso"},
                         },
                         {}, {&file_hint_fat, &file_hint_ext2_fs, &file_hint_iso});
}

} // namespace
