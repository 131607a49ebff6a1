// The directory map of the NTFS path rebuild when its keys collide: a doubling that
// cannot place every key doubles again, and every key stays found.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "browse/velto_hashmap.h"

namespace {

// Keys whose hash, taken modulo 2^21, is 2^20 - 2 (kWrapping) or 0 (kAtStart), found by
// trying the keys from 1 up. In the first table (2^19 slots) the wrapping keys hash to its
// second-last slot and run on past the end into slots 0 and 1; the keys at the start follow
// them into slots 2 to 7. In the doubled table (2^20 slots) the wrapping keys hash to its
// second-last slot again, but the keys at the start are placed first and hold slots 0 to 5,
// so the first wrapping key finds all eight of its slots taken. In a table of 2^21 slots
// both groups have room.
const uint32_t kWrapping[] = {369157, 469752, 662081, 1354606};
const uint32_t kAtStart[] = {962424, 1608473, 4413313, 5093777, 6053525, 6687830, 9759486};

TEST(VeltoHashmap, KeysThatDoNotFitTheDoubledTableDoubleItAgain) {
    // A put that never returns kills the test instead of hanging the run.
    alarm(60);
    map_t map = velto_hashmap_new();
    ASSERT_NE(map, nullptr);
    const hashmap_map *m = static_cast<const hashmap_map *>(map);
    std::vector<uint32_t> keys(std::begin(kWrapping), std::end(kWrapping));
    keys.insert(keys.end(), std::begin(kAtStart), std::end(kAtStart));
    std::vector<int> values(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        values[i] = static_cast<int>(i);
        ASSERT_EQ(velto_hashmap_put(map, keys[i], &values[i]), MAP_OK) << keys[i];
        // The first ten keys fill the eight slots of the last one's probe run.
        if (i + 1 < keys.size()) {
            ASSERT_EQ(m->table_size, VELTO_HASHMAP_INITIAL_SIZE) << keys[i];
        }
    }
    EXPECT_EQ(m->table_size, 4 * VELTO_HASHMAP_INITIAL_SIZE);
    EXPECT_EQ(velto_hashmap_length(map), static_cast<int>(keys.size()));
    for (size_t i = 0; i < keys.size(); i++) {
        any_t value = nullptr;
        ASSERT_EQ(velto_hashmap_get(map, keys[i], &value), MAP_OK) << keys[i];
        EXPECT_EQ(value, &values[i]) << keys[i];
    }
    velto_hashmap_free(map);
    alarm(0);
}

} // namespace
