// The volume recognisers in a real search: a FAT volume, an ext2 file system and an ISO
// 9660 image made by the Debian tools, between random filler on one image, come back whole
// at the size their boot sector, superblock or volume descriptor gives, also with the
// default formats on, whose ext superblock, ext directory and FAT subfolder recognisers
// match inside those volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "sample_search.h"

namespace {

using namespace recognizer_kit;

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

// The formats a search has on when the user changes nothing.
std::vector<const file_hint_t *> default_choice() {
    std::vector<const file_hint_t *> records;
    for (const file_enable_t *row = list_file_enable; row->file_hint != nullptr; row++)
        if (row->file_hint->enable_by_default != 0)
            records.push_back(row->file_hint);
    return records;
}

TEST(VolumesSearch, WholeVolumesWithTheDefaultFormatsOn) {
    // The user adds the ext file system and FAT volume rows to the default choice, which
    // holds the ext superblock and the FAT subfolder rows.  The volumes hold superblock
    // copies (groups 1 and 3 of the ext2 one), ext directory blocks, FAT subfolder clusters
    // and the FAT32 boot sector's copy: none of them ends the volume they lie in.
    std::vector<const file_hint_t *> records = default_choice();
    ASSERT_NE(std::find(records.begin(), records.end(), &file_hint_ext2_sb), records.end());
    ASSERT_NE(std::find(records.begin(), records.end(), &file_hint_dir), records.end());
    records.push_back(&file_hint_ext2_fs);
    records.push_back(&file_hint_fat);
    expect_samples_found("volume_trees",
                         {
                             {"tree.ext2", "ext"},
                             {"tree.fat", "fat"},
                             {"tree.ext4", "ext"},
                             {"tree32.fat", "fat"},
                         },
                         {}, records);
}

// Where a volume's own structures are taken: every superblock copy and ext directory block
// of the ext volumes and every subfolder cluster of the FAT volume is found as before with
// no file in progress, with a volume in progress that ends at its block, or inside a volume
// of the other file system; inside a volume of its own file system that reaches past it,
// it is not.
TEST(VolumesSearch, OwnStructuresRefusedOnlyInsideTheirVolume) {
    const RecognizerIndex index({&file_hint_ext2_sb, &file_hint_dir, &file_hint_ext2_fs, &file_hint_fat});
    struct Volume {
        const char *name;
        const file_hint_t *whole; // the volume's row
        const file_hint_t *part;  // the row of the structures inside it
        const file_hint_t *other; // a volume row of the other file system
        std::set<size_t> superblocks;
        size_t found;             // superblocks, directories and subfolders inside
    } volumes[] = {
        // The superblock copies and eight folders: the root, lost+found and the tree's six.
        {"tree.ext2", &file_hint_ext2_fs, &file_hint_ext2_sb, &file_hint_fat,
         {1024, 1025 * 1024, 3073 * 1024}, 11},
        {"tree.ext4", &file_hint_ext2_fs, &file_hint_ext2_sb, &file_hint_fat, {1024}, 9},
        // The tree's six subfolders.
        {"tree.fat", &file_hint_fat, &file_hint_dir, &file_hint_ext2_fs, {}, 6},
        {"tree32.fat", &file_hint_fat, &file_hint_dir, &file_hint_ext2_fs, {}, 6},
    };
    for (const Volume &v : volumes) {
        SCOPED_TRACE(v.name);
        const Bytes img = sample(v.name, "volume_trees");
        // The volume from byte 0 in progress up to the block at pos, of the given size.
        auto in_progress = [&](const file_hint_t *hint, size_t pos, uint64_t size) {
            file_recovery_t fr = index.in_progress(hint);
            fr.blocksize = 512;
            fr.file_size = pos;
            fr.calculated_file_size = size;
            return fr;
        };
        auto taken_by = [&](size_t pos, const file_recovery_t *current) -> const file_hint_t * {
            file_recovery_t fresh = idle_record();
            const file_check_t *hit = index.lookup(img.data() + pos, img.size() - pos, fresh, current);
            return hit != nullptr ? hit->file_stat->file_hint : nullptr;
        };
        std::set<size_t> found;
        for (size_t pos = 512; pos < img.size(); pos += 512) {
            if (taken_by(pos, nullptr) != v.part)
                continue;
            found.insert(pos);
            const file_recovery_t covering = in_progress(v.whole, pos, img.size());
            EXPECT_EQ(taken_by(pos, &covering), nullptr) << pos;
            const file_recovery_t ended = in_progress(v.whole, pos, pos);
            EXPECT_EQ(taken_by(pos, &ended), v.part) << pos;
            const file_recovery_t other = in_progress(v.other, pos, img.size());
            EXPECT_EQ(taken_by(pos, &other), v.part) << pos;
            const file_recovery_t structure = in_progress(v.part, pos, img.size());
            EXPECT_EQ(taken_by(pos, &structure), v.part) << pos;
        }
        for (size_t at : v.superblocks)
            EXPECT_TRUE(found.count(at)) << "superblock copy at " << at;
        EXPECT_EQ(found.size(), v.found);
    }
}

// The copy of a FAT32 boot sector (sector 6) is a volume of its own when met alone, and
// also inside a FAT volume of another size; inside its own volume it is not.
TEST(VolumesSearch, Fat32BootSectorCopyInsideItsVolume) {
    const RecognizerIndex index({&file_hint_fat});
    const Bytes img = sample("tree32.fat", "volume_trees");
    const size_t copy = 6 * 512;
    ASSERT_GT(img.size(), copy + 512);
    ASSERT_TRUE(std::equal(img.begin(), img.begin() + 90, img.begin() + copy));
    struct Case {
        const char *name;
        bool in_progress;
        uint64_t volume_size;
        bool taken;
    } cases[] = {
        {"nothing in progress", false, 0, true},
        {"its own volume", true, img.size(), false},
        {"a larger volume", true, img.size() + 512, true},
        {"a volume that ends at the copy", true, copy, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        file_recovery_t current = index.in_progress(&file_hint_fat);
        current.blocksize = 512;
        current.file_size = copy;
        current.calculated_file_size = c.volume_size;
        file_recovery_t fresh = idle_record();
        const file_check_t *hit =
            index.lookup(img.data() + copy, img.size() - copy, fresh, c.in_progress ? &current : nullptr);
        EXPECT_EQ(hit != nullptr, c.taken);
        if (hit != nullptr) {
            EXPECT_EQ(fresh.calculated_file_size, img.size());
        }
    }
}

} // namespace
