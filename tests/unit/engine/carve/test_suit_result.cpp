// The combined-search result: nodes take over the session's result, are numbered from 1,
// and the release frees every node's result and the carving result, also past a node
// without a free function.
#include <gtest/gtest.h>

#include <cstdlib>

#include "carve/velto_suit.h"
#include "core/velto_incident.h"
#include "core/velto_session.h"

namespace {

int freed = 0;
void count_free(void *p) {
    freed++;
    free(p);
}

class SuitResult : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = global_vaz_velto_session;
        global_vaz_velto_session = new_velto_session();
        freed = 0;
    }
    void TearDown() override {
        free_velto_session(global_vaz_velto_session);
        global_vaz_velto_session = saved_;
    }
    void hold(void *result, void (*fn)(void *)) {
        global_vaz_velto_session->result = result;
        global_vaz_velto_session->free_result = fn;
    }
    velto_session_t *saved_ = nullptr;
};

TEST_F(SuitResult, NodesAreNumberedAndReleasedPastAMissingFreeFunction) {
    velto_suit_result_struct_t *suit = new_suit_result();
    partition_t parts[3];
    static int orphan = 0;
    hold(nullptr, nullptr); // a failed scan: no result, no free function
    suit->list_parts_result = velto_insert_new_partition_result(suit->list_parts_result, &parts[0]);
    hold(&orphan, nullptr); // a result without its free function
    suit->list_parts_result = velto_insert_new_partition_result(suit->list_parts_result, &parts[1]);
    hold(malloc(8), count_free);
    suit->list_parts_result = velto_insert_new_partition_result(suit->list_parts_result, &parts[2]);
    const velto_parts_result_struct_t *first = suit->list_parts_result;
    ASSERT_NE(first, nullptr);
    const velto_parts_result_struct_t *third = first->next->next;
    EXPECT_EQ(first->num, 1u);
    EXPECT_EQ(first->result, nullptr);
    EXPECT_EQ(third->num, 3u);
    EXPECT_EQ(third->prev, first->next);
    EXPECT_EQ(third->part, &parts[2]);
    EXPECT_EQ(third->next, nullptr);
    EXPECT_EQ(global_vaz_velto_session->result, nullptr);
    free_velto_suit_result(suit);
    // Reported, and the later result was released all the same.
    EXPECT_EQ(freed, 1);
    EXPECT_STREQ(global_vaz_velto_session->velto_incident->error_message,
                 "function pointer is empty");
}

TEST_F(SuitResult, AFailedScanIsReleasedWithoutAReport) {
    velto_suit_result_struct_t *suit = new_suit_result();
    partition_t parts[2];
    hold(nullptr, nullptr);
    suit->list_parts_result = velto_insert_new_partition_result(suit->list_parts_result, &parts[0]);
    hold(malloc(8), count_free);
    suit->list_parts_result = velto_insert_new_partition_result(suit->list_parts_result, &parts[1]);
    free_velto_suit_result(suit);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(global_vaz_velto_session->velto_incident->error_code, 0);
}

TEST_F(SuitResult, InitFreesTheSessionResult) {
    hold(malloc(8), count_free);
    global_vaz_velto_session->result_type = VELTO_RESULT_QUARNELO;
    velto_init_suit_search_result();
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(global_vaz_velto_session->result, nullptr);
    EXPECT_EQ(global_vaz_velto_session->result_type, VELTO_RESULT_NONE);
    free_velto_suit_result(nullptr);
    // Without a free function nothing is released or forgotten: the result and its kind
    // stay for the session's own release; the error record is reset all the same.
    static int orphan = 0;
    hold(&orphan, nullptr);
    global_vaz_velto_session->result_type = VELTO_RESULT_NTFS_UNDELETE;
    set_velto_incident(global_vaz_velto_session->velto_incident, -1, "old", "f", "g", 1);
    velto_init_suit_search_result();
    EXPECT_EQ(global_vaz_velto_session->result, &orphan);
    EXPECT_EQ(global_vaz_velto_session->result_type, VELTO_RESULT_NTFS_UNDELETE);
    EXPECT_EQ(global_vaz_velto_session->velto_incident->error_code, 0);
    EXPECT_EQ(freed, 1);
    hold(nullptr, nullptr);
}

} // namespace
