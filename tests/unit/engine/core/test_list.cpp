// The intrusive list and its stable sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/list_sort.h"
#include "core/mv_list.h"

namespace {

// The link is embedded in the item, and mv_list_entry computes the item's address from that of its
// list member. An item must therefore stay at its address while it is linked.
struct item {
    int key;
    int seq; // insertion order
    struct mv_list_head list;
};

// Returns a negative, zero or positive value as a sort comparison needs. The subtraction cannot
// overflow for the small keys used here, but it could for large keys of opposite sign.
int cmp_key(const struct mv_list_head *a, const struct mv_list_head *b) {
    return mv_list_entry(const_cast<mv_list_head *>(a), item, list)->key -
           mv_list_entry(const_cast<mv_list_head *>(b), item, list)->key;
}

// (key, seq) pairs from front to back; checks the back links and the circle too.
std::vector<std::pair<int, int>> walk(struct mv_list_head *head) {
    std::vector<std::pair<int, int>> out;
    struct mv_list_head *pos;
    // Starting from the head checks that the first node points back to it. After the loop prev is
    // the last node, or still the head for an empty list, and head->prev has to agree.
    struct mv_list_head *prev = head;
    mv_list_for_each(pos, head) {
        EXPECT_EQ(pos->prev, prev);
        prev = pos;
        item *it = mv_list_entry(pos, item, list);
        out.emplace_back(it->key, it->seq);
    }
    EXPECT_EQ(head->prev, prev);
    return out;
}

TEST(MvList, AddFrontBackDelete) {
    MV_LIST_HEAD(head);
    EXPECT_TRUE(mv_list_empty(&head));
    item a{1, 0, {}}, b{2, 1, {}}, c{3, 2, {}};
    // Node b goes into the empty list, a in front of it and c at the back, which gives 1, 2, 3.
    mv_list_add_tail(&b.list, &head);
    mv_list_add(&a.list, &head);
    mv_list_add_tail(&c.list, &head);
    EXPECT_EQ(walk(&head), (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 2}}));
    mv_list_del(&b.list);
    // Deletion overwrites both links with marker values, so an unlinked node cannot be used to
    // continue a walk.
    EXPECT_EQ(b.list.next, MV_LIST_POISON1);
    EXPECT_EQ(b.list.prev, MV_LIST_POISON2);
    EXPECT_EQ(walk(&head), (std::vector<std::pair<int, int>>{{1, 0}, {3, 2}}));
}

TEST(MvList, SafeIterationMayUnlinkAndFree) {
    MV_LIST_HEAD(head);
    for (int i = 0; i < 5; i++) {
        item *it = new item{i, i, {}};
        mv_list_add_tail(&it->list, &head);
    }
    struct mv_list_head *pos, *n;
    // The safe form reads the successor into n before the body runs, which is why pos may be
    // freed. Removing keys 0, 2 and 4 leaves 1 and 3.
    mv_list_for_each_safe(pos, n, &head) {
        item *it = mv_list_entry(pos, item, list);
        if (it->key % 2 == 0) {
            mv_list_del(pos);
            delete it;
        }
    }
    EXPECT_EQ(walk(&head), (std::vector<std::pair<int, int>>{{1, 1}, {3, 3}}));
    mv_list_for_each_safe(pos, n, &head) {
        mv_list_del(pos);
        delete mv_list_entry(pos, item, list);
    }
    EXPECT_TRUE(mv_list_empty(&head));
}

TEST(MvList, AddSortedGoesBehindEqualNodes) {
    MV_LIST_HEAD(head);
    // Equal keys must keep their order of arrival: the 5 with seq 2 lands behind the 5 with seq 0.
    // The vector must not grow once its nodes are linked.
    std::vector<item> items = {{5, 0, {}}, {1, 1, {}}, {5, 2, {}}, {3, 3, {}}, {1, 4, {}}, {9, 5, {}}};
    for (auto &it : items)
        mv_list_add_sorted(&it.list, &head, cmp_key);
    EXPECT_EQ(walk(&head), (std::vector<std::pair<int, int>>{
                               {1, 1}, {1, 4}, {3, 3}, {5, 0}, {5, 2}, {9, 5}}));
}

// Sorts `keys` through the list and compares with std::stable_sort on (key, seq).
void check_sort(const std::vector<int> &keys) {
    // The vector gets its full size first, since growing it later would move the items and leave
    // the links pointing at freed memory.
    std::vector<item> items(keys.size());
    MV_LIST_HEAD(head);
    std::vector<std::pair<int, int>> expected;
    for (size_t i = 0; i < keys.size(); i++) {
        items[i].key = keys[i];
        items[i].seq = static_cast<int>(i);
        mv_list_add_tail(&items[i].list, &head);
        expected.emplace_back(keys[i], static_cast<int>(i));
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // The comparison goes through walk, so the sort must leave correct back links and a closed
    // circle as well as the right order.
    mv_list_sort(&head, cmp_key);
    ASSERT_EQ(walk(&head), expected);
}

TEST(MvListSort, MatchesStableSort) {
    // The seed is fixed and the generator's sequence is set by the standard, so a failing list
    // comes back on each run.
    std::mt19937 rng(12345);
    // The sizes cover the empty and one-node lists, a power of two (64) and one node more than a
    // power of two (4097), where merged runs have uneven lengths.
    for (size_t n : {0u, 1u, 2u, 3u, 7u, 64u, 1000u, 4097u, 100000u}) {
        SCOPED_TRACE(n);
        std::vector<int> keys(n);
        for (auto &k : keys)
            k = static_cast<int>(rng() % 16); // many ties
        check_sort(keys);
    }
}

TEST(MvListSort, AllEqualListIsUnchanged) {
    // The expected order is seq 0 to 1499, so a single exchange of tied nodes would fail.
    check_sort(std::vector<int>(1500, 42));
}

TEST(MvListSort, SortedAndReversedInput) {
    std::vector<int> up(3000), down(3000);
    for (int i = 0; i < 3000; i++) {
        // Dividing by 3 puts ties into both inputs: up starts 0, 0, 0, 1 and down starts 1000,
        // 999, 999, 999. Reversing a descending run as a block would therefore break the order of
        // its ties.
        up[i] = i / 3;
        down[i] = (3000 - i) / 3;
    }
    check_sort(up);
    check_sort(down);
}

// Past 2^20 nodes the pending-run table is full and the highest level keeps growing.
TEST(MvListSort, MoreNodesThanTheRunTableLevels) {
    // 2^21 + 5 is 2097157 nodes, a little over twice the 2^20 named above.
    std::vector<int> keys((1 << 21) + 5);
    std::mt19937 rng(7);
    for (auto &k : keys)
        k = static_cast<int>(rng() % 1000);
    check_sort(keys);
}

} // namespace
