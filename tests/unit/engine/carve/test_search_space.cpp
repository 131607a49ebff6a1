// The search space and the block lists of carved files, on lists built by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "carve/file_found.h"
#include "carve/quarnelo.h"

namespace {

// Checks the functions that move bytes between two lists: the free ranges still to be searched, in
// list_, and the runs of the file being carved, in file_.location. Appending takes blocks from the
// first list to the second, while truncation and rejection give them back in disk order. Both
// lists hold byte ranges with inclusive ends. Nodes come from MALLOC and belong to their list, so
// the tested functions may free them and TearDown() frees the rest. The tests build small lists by
// hand and compare them as pairs of start and end.
typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;

// The tests tell the marks apart by address alone; their contents play no part in the comparisons.
file_stat_t mark_a{0, 0, nullptr};
file_stat_t mark_b{0, 0, nullptr};

class SearchSpace : public ::testing::Test {
protected:
    void SetUp() override {
        INIT_MV_LIST_HEAD(&list_.list);
        reset_file_recovery(&file_);
    }
    void TearDown() override {
        file_block_free(&file_.location);
        free_list_search_space(&list_);
    }
    // Appends without sorting, so callers add ranges in ascending order. The returned pointer is
    // good only until a tested function frees that range.
    alloc_data_t *add(uint64_t start, uint64_t end, file_stat_t *mark = nullptr) {
        alloc_data_t *r = static_cast<alloc_data_t *>(MALLOC(sizeof(alloc_data_t)));
        r->start = start;
        r->end = end;
        r->file_stat = mark;
        r->data = 1;
        mv_list_add_tail(&r->list, &list_.list);
        return r;
    }
    Ranges ranges() const {
        Ranges out;
        const struct mv_list_head *pos;
        for (pos = list_.list.next; pos != &list_.list; pos = pos->next) {
            // The cast subtracts no offset, so it needs list to be the first member of
            // alloc_data_t.
            const alloc_data_t *r = reinterpret_cast<const alloc_data_t *>(pos);
            out.emplace_back(r->start, r->end);
        }
        return out;
    }
    // In the same order as ranges(), so equal indexes speak of the same range; null means no
    // header was found there.
    std::vector<file_stat_t *> marks() const {
        std::vector<file_stat_t *> out;
        for (const struct mv_list_head *pos = list_.list.next; pos != &list_.list; pos = pos->next)
            out.push_back(reinterpret_cast<const alloc_data_t *>(pos)->file_stat);
        return out;
    }
    Ranges runs() const {
        Ranges out;
        for (const struct mv_list_head *pos = file_.location.list.next; pos != &file_.location.list;
             pos = pos->next) {
            const alloc_list_t *r = reinterpret_cast<const alloc_list_t *>(pos);
            out.emplace_back(r->start, r->end);
        }
        return out;
    }
    alloc_data_t list_;
    file_recovery_t file_;
};

TEST_F(SearchSpace, RemovalLeavesExactlyTheBytesOutsideIt) {
    struct Case {
        Ranges before;
        uint64_t start, end;
        Ranges after;
    } cases[] = {
        // Several whole ranges and parts of two others.
        {{{0, 99}, {200, 299}, {400, 499}, {600, 699}}, 50, 649, {{0, 49}, {650, 699}}},
        {{{0, 999}}, 100, 199, {{0, 99}, {200, 999}}},
        {{{0, 999}}, 0, 999, {}},
        {{{0, 999}}, 0, 9, {{10, 999}}},
        {{{0, 999}}, 990, 2000, {{0, 989}}},
        {{{100, 199}}, 0, 50, {{100, 199}}},
        {{{0, 99}}, 50, 40, {{0, 99}}}, // end before start: nothing
    };
    for (const Case &c : cases) {
        // Clears what the previous case left. Ranges are added right after, so the head has to be
        // a usable empty ring again.
        free_list_search_space(&list_);
        for (auto [s, e] : c.before)
            add(s, e);
        // In the first case, 50 to 649 shortens the first range to 0 to 49, drops the two in the
        // middle and moves the start of the last to 650.
        del_search_space(&list_, c.start, c.end);
        EXPECT_EQ(ranges(), c.after) << c.start << ".." << c.end;
    }
}

TEST_F(SearchSpace, RemovalInsideAMarkedRangeKeepsTheMarkOnTheFirstPart) {
    add(0, 999, &mark_a);
    // The mark belongs to a header at the range's start. Byte 0 still starts the first part, while
    // the second starts at 200, where no header was seen.
    del_search_space(&list_, 100, 199);
    EXPECT_EQ(ranges(), (Ranges{{0, 99}, {200, 999}}));
    EXPECT_EQ(marks(), (std::vector<file_stat_t *>{&mark_a, nullptr}));
    del_search_space(&list_, 0, 9); // a moved start loses its mark
    EXPECT_EQ(marks(), (std::vector<file_stat_t *>{nullptr, nullptr}));
}

TEST_F(SearchSpace, FileFoundSplitsAtTheHeader) {
    alloc_data_t *r = add(0, 999);
    alloc_data_t *at = file_found(r, 512, &mark_a);
    EXPECT_EQ(ranges(), (Ranges{{0, 511}, {512, 999}}));
    EXPECT_EQ(at->file_stat, &mark_a);
    // The range already starts at 512, so nothing is split: the same node comes back and only its
    // mark is replaced.
    EXPECT_EQ(file_found(at, 512, &mark_b), at);
    EXPECT_EQ(at->file_stat, &mark_b);
    EXPECT_EQ(file_found(at, 2000, &mark_a), at); // outside: unchanged
    EXPECT_EQ(file_found(nullptr, 0, &mark_a), nullptr);
}

TEST_F(SearchSpace, AppendingMovesThroughTheRanges) {
    alloc_data_t *first = add(0, 1023);
    add(4096, 4607);
    // Position is the pair of current and offset, and each append updates both. They must agree:
    // offset lies inside the range current points to.
    alloc_data_t *current = first;
    uint64_t offset = 512;
    // Inside a range: split, position after the block.
    file_block_append(&file_, &list_, &current, &offset, 512, 1);
    EXPECT_EQ(ranges(), (Ranges{{0, 511}, {4096, 4607}}));
    // The block lay at the end of its range: on to the next range's start.
    EXPECT_EQ(offset, 4096u);
    // The only block of a one-block range: the range is freed.
    file_block_append(&file_, &list_, &current, &offset, 512, 1);
    EXPECT_EQ(ranges(), (Ranges{{0, 511}}));
    // With no range left to move to, current is the list head itself, which is how the end of the
    // search space shows.
    EXPECT_EQ(current, &list_);
    EXPECT_EQ(runs(), (Ranges{{512, 1023}, {4096, 4607}}));
}

TEST_F(SearchSpace, AppendingJoinsAdjacentBlocksIntoOneRun) {
    alloc_data_t *current = add(0, 4095);
    uint64_t offset = 0;
    // Each block starts one byte past the end of the run so far, so the run's end grows from 511
    // to 2047 and no new run is made.
    for (int i = 0; i < 4; i++)
        file_block_append(&file_, &list_, &current, &offset, 512, 1);
    EXPECT_EQ(runs(), (Ranges{{0, 2047}}));
    EXPECT_EQ(ranges(), (Ranges{{2048, 4095}}));
    EXPECT_EQ(offset, 2048u);
}

TEST_F(SearchSpace, TruncationKeepsWholeBlocksAndGivesTheRestBack) {
    add(8192, 9999);
    file_.location.start = 0;
    alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
    run->start = 0;
    run->end = 4095;
    run->data = 1;
    mv_list_add_tail(&run->list, &file_.location.list);
    // 1000 bytes need two blocks of 512, so the run keeps 1024 bytes and ends at 1023. The rest
    // goes back ahead of the range at 8192, and the result 0 says that no whole run was given up.
    file_.file_size = 1000;
    EXPECT_EQ(file_block_truncate(&file_, &list_, 512), 0);
    EXPECT_EQ(runs(), (Ranges{{0, 1023}}));
    EXPECT_EQ(ranges(), (Ranges{{1024, 4095}, {8192, 9999}}));
}

TEST_F(SearchSpace, TruncationNeverClaimsBytesARunDidNotHave) {
    // A block size above the run's length: the run keeps its own end.
    alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
    run->start = 0;
    run->end = 1535;
    run->data = 1;
    mv_list_add_tail(&run->list, &file_.location.list);
    // Rounded up to a 4096-byte block, 1100 bytes would end at 4095, past the run's last byte
    // 1535.
    file_.file_size = 1100;
    EXPECT_EQ(file_block_truncate(&file_, &list_, 4096), 0);
    EXPECT_EQ(runs(), (Ranges{{0, 1535}}));
}

TEST_F(SearchSpace, WholeRunsPastTheSizeGoBackAndCount) {
    for (uint64_t s : {0u, 4096u}) {
        alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        run->start = s;
        run->end = s + 511;
        run->data = 1;
        mv_list_add_tail(&run->list, &file_.location.list);
    }
    // The first run alone holds all 512 bytes, so the second goes back entire and is the one
    // counted in the result.
    file_.file_size = 512;
    EXPECT_EQ(file_block_truncate(&file_, &list_, 512), 1);
    EXPECT_EQ(runs(), (Ranges{{0, 511}}));
    EXPECT_EQ(ranges(), (Ranges{{4096, 4607}}));
}

TEST_F(SearchSpace, ARejectedFileGoesBackWithItsHeaderMark) {
    add(2048, 4095);
    file_.file_stat = &mark_a;
    // Two runs with a gap between them, both ahead of the range already free: they must come back
    // as separate ranges, in order.
    for (uint64_t s : {0u, 1024u}) {
        alloc_list_t *run = static_cast<alloc_list_t *>(MALLOC(sizeof(alloc_list_t)));
        run->start = s;
        run->end = s + 511;
        run->data = 1;
        mv_list_add_tail(&run->list, &file_.location.list);
    }
    file_block_truncate_zero(&file_, &list_);
    EXPECT_EQ(ranges(), (Ranges{{0, 511}, {1024, 1535}, {2048, 4095}}));
    // The first run holds the header, so its range gets the file's mark again.
    EXPECT_EQ(marks()[0], &mark_a);
    EXPECT_TRUE(runs().empty());
}

TEST_F(SearchSpace, AlignmentToBlocks) {
    add(0, 1023);
    add(2048, 3071);
    add(4096, 5000);
    update_blocksize(512, &list_, 0);
    // Aligned ranges stay; the last one reaches the end of its block.
    EXPECT_EQ(ranges(), (Ranges{{0, 1023}, {2048, 3071}, {4096, 5119}}));
    free_list_search_space(&list_);
    add(100, 2000, &mark_a);
    update_blocksize(512, &list_, 0);
    // The start 100 moves up to the next block at 512 and the end 2000 out to 2047, the last byte
    // of its block. The mark goes because the header it stood for is no longer at the start.
    EXPECT_EQ(ranges(), (Ranges{{512, 2047}}));
    EXPECT_EQ(marks()[0], nullptr);
}

TEST_F(SearchSpace, BlockSizeFromHeaderMarks) {
    // A value that can't be right, to show that offset is written even when there are no marks to
    // judge by and the given size is returned.
    uint64_t offset = 99;
    EXPECT_EQ(find_blocksize(&list_, 512, &offset), 512u);
    EXPECT_EQ(offset, 0u);
    add(0, 65535);
    add(65536 + 4096, 200000, &mark_a);
    add(300000 + 3 * 4096 - 300000 % 4096, 400000, &mark_b);
    // The marked ranges start at 69632 = 17 * 4096 and 311296 = 76 * 4096. As 17 is odd, 8192
    // doesn't divide the first, so 4096 is the largest power of two that fits both.
    EXPECT_EQ(find_blocksize(&list_, 512, &offset), 4096u);
    EXPECT_EQ(offset, 0u);
}

TEST_F(SearchSpace, ForgetKeepsTenThousandRangesBehind) {
    alloc_data_t *last = nullptr;
    for (uint64_t i = 0; i < 10005; i++)
        last = add(i * 1024, i * 1024 + 511);
    // The last range has index 10004. The 10000 before it, 4 to 10003, stay along with it, and the
    // first four are dropped, so the list begins at 4 * 1024.
    forget(&list_, last);
    EXPECT_EQ(ranges().size(), 10001u);
    EXPECT_EQ(ranges().front().first, 4u * 1024);
}

TEST_F(SearchSpace, SearchStartsAtTheSetOffsetOrTheFirstRange) {
    alloc_data_t *first = add(0, 1023);
    alloc_data_t *second = add(4096, 8191);
    qu_param params{};
    params.offset = QU_OFFSET_UNSET;
    alloc_data_t *current = first;
    // With no offset set, the search starts at the first range's first byte.
    EXPECT_EQ(set_search_start(&params, &current, &list_), 0u);
    params.offset = 5000;
    // 5000 lies inside 4096 to 8191, so current moves to the second range while the offset itself
    // is kept, not rounded to the range's start.
    EXPECT_EQ(set_search_start(&params, &current, &list_), 5000u);
    EXPECT_EQ(current, second);
}

} // namespace
