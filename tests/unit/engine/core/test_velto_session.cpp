// The engine session: half-resets, the stop flag, the error record, velto_init.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "disk/fnctdsk.h"
#include "memdisk.h"
#include "core/velto_incident.h"
#include "core/velto_path.h"
#include "core/velto_session.h"

namespace {

int free_count = 0;
// Stands in for a result's free function, so a test can tell a result released once from one
// released twice or not at all.
void counting_free(void *result) {
    free_count++;
    free(result);
}

// MALLOC zeroes the node, so its links are null and it forms a list of one. Both blocks pass to
// the session that receives the list.
list_part_t *one_partition_list() {
    list_part_t *node = static_cast<list_part_t *>(MALLOC(sizeof(list_part_t)));
    node->part = static_cast<partition_t *>(MALLOC(sizeof(partition_t)));
    return node;
}

// A disk whose clean counts the cleanings before releasing the memory disk.
int cleaned = 0;
// One slot holds the original clean function for all disks, which works as long as
// memdisk_new_size gives each disk the same one.
void (*memdisk_clean_fn)(disk_t *) = nullptr;
void counting_clean(disk_t *disk) {
    cleaned++;
    memdisk_clean_fn(disk);
}

// Builds a doubly linked list of n memory disks with 4096 bytes each, and returns null for n = 0.
// The nodes are zeroed, so the last next pointer is null without being set.
list_disk_t *disk_list(int n) {
    list_disk_t *head = nullptr;
    list_disk_t *tail = nullptr;
    for (int i = 0; i < n; i++) {
        list_disk_t *node = static_cast<list_disk_t *>(MALLOC(sizeof(list_disk_t)));
        node->disk = memdisk_new_size(4096);
        memdisk_clean_fn = node->disk->clean;
        node->disk->clean = counting_clean;
        node->prev = tail;
        if (tail != nullptr)
            tail->next = node;
        else
            head = node;
        tail = node;
    }
    return head;
}

class Session : public ::testing::Test {
protected:
    // The counters are globals and keep their values between tests, so they are cleared before
    // each session is made.
    void SetUp() override {
        free_count = 0;
        cleaned = 0;
        session = new_velto_session();
    }
    // Frees the session together with whatever the test left in it, so a test need not empty it
    // first.
    void TearDown() override { free_velto_session(session); }
    velto_session_t *session = nullptr;
};

TEST_F(Session, NewSessionIsZeroedWithItsOwnErrorRecord) {
    ASSERT_NE(session->velto_incident, nullptr);
    EXPECT_EQ(session->velto_incident->error_code, 0);
    EXPECT_EQ(session->disk_num, 0u);
    EXPECT_EQ(session->list_disk, nullptr);
    EXPECT_EQ(session->result, nullptr);
    EXPECT_EQ(velto_session_get_progress(session), 0.0);
}

// A check succeeds only if all the requested bits are set: with bit 1 alone, asking for 3 gives 0,
// and adding bit 2 makes it 1. The latter-half reset clears the flags, as does
// velto_session_clear_flags.
TEST_F(Session, StopFlag) {
    EXPECT_EQ(check_velto_session_flags(session, 1), 0);
    set_velto_session_flags(session, 1);
    EXPECT_EQ(check_velto_session_flags(session, 1), 1);
    EXPECT_EQ(check_velto_session_flags(session, 3), 0); // all bits must be set
    set_velto_session_flags(session, 2);
    EXPECT_EQ(check_velto_session_flags(session, 3), 1);
    reset_the_latter_half_of_velto_session(session);
    EXPECT_EQ(check_velto_session_flags(session, 1), 0);
    set_velto_session_flags(session, 1);
    velto_session_clear_flags(session);
    EXPECT_EQ(check_velto_session_flags(session, 1), 0);
}

TEST_F(Session, StopRequestFromAnotherThreadReachesThePollingTask) {
    // The main thread waits for this and then for 100 results, so the stop request reaches a task
    // that is already in its loop.
    std::atomic<bool> started{false};
    std::thread worker([&] {
        uint32_t n = 0;
        started = true;
        // The flag is polled once per round, so the worker ends soon after the request and marks
        // itself completed on the way out.
        while (!check_velto_session_flags(session, VELTO_SESSION_FLAG_STOP)) {
            velto_session_set_result_num(session, ++n);
            velto_session_set_progress(session, (n % 1000) / 1000.0);
        }
        velto_session_set_completed(session, 1);
    });
    while (!started)
        std::this_thread::yield();
    while (velto_session_get_result_num(session) < 100)
        std::this_thread::yield();
    set_velto_session_flags(session, VELTO_SESSION_FLAG_STOP);
    // The join comes before the checks, because completion is set after the loop and could
    // otherwise be read too early.
    worker.join();
    EXPECT_EQ(velto_session_get_completed(session), 1);
    EXPECT_GE(velto_session_get_result_num(session), 100u);
}

TEST_F(Session, LatterHalfResetFreesTheResultExactlyOnce) {
    // These addresses are not real objects. The reset may only clear the two pointers; reading or
    // freeing through them would crash.
    session->scanned_disk = reinterpret_cast<disk_t *>(0x1);
    session->scanned_partition = reinterpret_cast<partition_t *>(0x2);
    velto_session_set_progress(session, 0.5);
    velto_session_set_result_num(session, 7);
    velto_session_set_completed(session, 1);
    set_velto_incident(session->velto_incident, -1, "failed", "velto_disk", "f", 9);
    session->result_type = VELTO_RESULT_QUARNELO;
    session->result = MALLOC(16);
    // The free function travels with the result, since the session cannot know how a given kind of
    // result is released.
    session->free_result = counting_free;

    reset_the_latter_half_of_velto_session(session);
    EXPECT_EQ(free_count, 1);
    EXPECT_EQ(session->result, nullptr);
    EXPECT_EQ(session->result_type, 0);
    EXPECT_EQ(session->free_result, nullptr);
    EXPECT_EQ(session->scanned_disk, nullptr);
    EXPECT_EQ(session->scanned_partition, nullptr);
    EXPECT_EQ(velto_session_get_progress(session), 0.0);
    EXPECT_EQ(velto_session_get_result_num(session), 0u);
    EXPECT_EQ(velto_session_get_completed(session), 0);
    EXPECT_EQ(session->velto_incident->error_code, 0);
    EXPECT_STREQ(session->velto_incident->error_message, "");

    // The first reset cleared the result pointer, so a second one finds nothing to release and the
    // count stays at 1.
    reset_the_latter_half_of_velto_session(session);
    EXPECT_EQ(free_count, 1);
}

// A stop request may arrive after a task was started but before it clears the old state. The
// variant that keeps the flags still releases the result and zeroes completion and progress, but
// the request survives; the plain reset would lose it.
TEST_F(Session, TaskResetKeepsAStopRequestSentSinceTheStart) {
    set_velto_session_flags(session, VELTO_SESSION_FLAG_STOP);
    velto_session_set_completed(session, 1);
    velto_session_set_progress(session, 1.0);
    session->result = MALLOC(16);
    session->free_result = counting_free;
    reset_the_latter_half_of_velto_session_keeping_flags(session);
    EXPECT_EQ(check_velto_session_flags(session, VELTO_SESSION_FLAG_STOP), 1);
    EXPECT_EQ(velto_session_get_completed(session), 0);
    EXPECT_EQ(velto_session_get_progress(session), 0.0);
    EXPECT_EQ(free_count, 1);
    reset_the_latter_half_of_velto_session(session);
    EXPECT_EQ(check_velto_session_flags(session, VELTO_SESSION_FLAG_STOP), 0);
}

// The kind and the free function are cleared only together with a result that is really released.
// With a null result both stay as they were set, and the function is not called.
TEST_F(Session, LatterHalfResetWithoutAResultKeepsItsKindAndFreeFunction) {
    session->result_type = VELTO_RESULT_FAT_UNDELETE;
    session->free_result = counting_free;
    reset_the_latter_half_of_velto_session(session);
    EXPECT_EQ(free_count, 0);
    EXPECT_EQ(session->result_type, VELTO_RESULT_FAT_UNDELETE);
    EXPECT_EQ(session->free_result, counting_free);
}

TEST_F(Session, FirstHalfResetFreesListsAndCleansEveryDisk) {
    session->list_disk = disk_list(3);
    session->disk_num = 3;
    // The array has one slot per disk, so its length is disk_num. Only slot 1 is filled, and the
    // reset must accept the null lists in slots 0 and 2.
    session->list_partitions = static_cast<list_part_t **>(calloc(3, sizeof(list_part_t *)));
    session->list_partitions[1] = one_partition_list();
    reset_the_first_half_of_velto_session(session);
    EXPECT_EQ(cleaned, 3);
    EXPECT_EQ(session->disk_num, 0u);
    EXPECT_EQ(session->list_disk, nullptr);
    EXPECT_EQ(session->list_partitions, nullptr);
    reset_the_first_half_of_velto_session(session); // nothing left to release
    EXPECT_EQ(cleaned, 3);
}

// A result that reads through the session's disk when it is released.
disk_t *result_disk = nullptr;
// Starts at -1, which a completed read cannot return, so a free function that never ran is
// noticed.
int result_disk_reads = -1;
// Only the result is passed in, so the disk has to be reached through a global.
void free_result_reading_disk(void *result) {
    unsigned char buf[512];
    result_disk_reads = result_disk->pread(result_disk, buf, sizeof(buf), 0);
    free(result);
}

TEST_F(Session, FullResetReleasesTheResultBeforeTheDisks) {
    session->list_disk = disk_list(1);
    session->disk_num = 1;
    session->list_partitions = static_cast<list_part_t **>(calloc(1, sizeof(list_part_t *)));
    session->list_partitions[0] = one_partition_list();
    result_disk = session->list_disk->disk;
    // The scanned disk and partition are borrowed from the lists and not owned. They are released
    // once, with the lists.
    session->scanned_disk = result_disk;
    session->scanned_partition = session->list_partitions[0]->part;
    session->result_type = VELTO_RESULT_NTFS_UNDELETE;
    session->result = MALLOC(8);
    session->free_result = free_result_reading_disk;
    // The result has to go first because its free function may still read the disk. In the other
    // order, the pread would run on a disk that is already cleaned.
    reset_velto_session(session);
    EXPECT_EQ(result_disk_reads, 512); // the disk was still open
    EXPECT_EQ(cleaned, 1);
    EXPECT_EQ(session->result, nullptr);
    EXPECT_EQ(session->list_disk, nullptr);
}

TEST_F(Session, DeleteListDiskReportsWrites) {
    list_disk_t *list = disk_list(2);
    const unsigned char byte = 1;
    // Only the second disk is written to, so the function has to look past the first one. One
    // written disk is enough for a result of 1, while an untouched or empty list gives 0.
    list->next->disk->pwrite(list->next->disk, &byte, 1, 0);
    EXPECT_EQ(delete_list_disk(list), 1);
    EXPECT_EQ(delete_list_disk(disk_list(2)), 0);
    EXPECT_EQ(delete_list_disk(nullptr), 0);
}

TEST(SessionWithoutErrorRecord, ResetsClearTheTaskAndReleaseTheResult) {
    // As the combined-search session is made: zeroed, without an error record.
    velto_session_t *s = static_cast<velto_session_t *>(MALLOC(sizeof(velto_session_t)));
    free_count = 0;
    set_velto_session_flags(s, VELTO_SESSION_FLAG_STOP);
    velto_session_set_completed(s, 1);
    velto_session_set_result_num(s, 3);
    s->result = MALLOC(8);
    s->free_result = counting_free;
    s->result_type = VELTO_RESULT_SUIT;
    // The session has no error record, so both halves of the reset must skip it and still clear
    // the rest. They must not create one either, as the null check below shows.
    reset_velto_session(s);
    EXPECT_EQ(free_count, 1);
    EXPECT_EQ(s->result, nullptr);
    EXPECT_EQ(s->result_type, VELTO_RESULT_NONE);
    EXPECT_EQ(check_velto_session_flags(s, VELTO_SESSION_FLAG_STOP), 0);
    EXPECT_EQ(velto_session_get_completed(s), 0);
    EXPECT_EQ(velto_session_get_result_num(s), 0u);
    EXPECT_EQ(s->velto_incident, nullptr);
    // A second result is left in place to show that freeing the session releases it through its
    // own free function.
    s->result = MALLOC(8);
    s->free_result = counting_free;
    free_velto_session(s); // releases what it still holds
    EXPECT_EQ(free_count, 2);
}

TEST(Incident, TextsAreCutToTheirFields) {
    velto_incident_t *inc = new_velto_incident();
    const std::string msg(300, 'm');
    const std::string name(200, 'f');
    // The fill leaves no zero byte in the record, so a text that is cut without a terminator would
    // run on and fail the comparison.
    memset(inc, 'Z', sizeof(*inc));
    // The message field holds 255 characters and the two name fields 127 each, with one more byte
    // for the terminator.
    set_velto_incident(inc, -100, msg.c_str(), name.c_str(), name.c_str(), 4242);
    EXPECT_EQ(inc->error_code, -100);
    EXPECT_EQ(inc->line_no, 4242u);
    EXPECT_EQ(std::string(inc->error_message), std::string(255, 'm'));
    EXPECT_EQ(std::string(inc->filename), std::string(127, 'f'));
    EXPECT_EQ(std::string(inc->function_name), std::string(127, 'f'));

    // Writing a shorter text over a long one must end it at its own length. A null function name
    // is stored as an empty string.
    set_velto_incident(inc, -1, "short", "velto_disk", nullptr, 1);
    EXPECT_STREQ(inc->error_message, "short");
    EXPECT_STREQ(inc->filename, "velto_disk");
    EXPECT_STREQ(inc->function_name, "");

    velto_incident_t copy;
    velto_incident_copy(&copy, inc);
    // The whole record is compared byte by byte, including what lies behind the terminators, so
    // copying only the strings would not be enough.
    EXPECT_EQ(memcmp(&copy, inc, sizeof(copy)), 0);

    reset_velto_incident(inc);
    const velto_incident_t zero{};
    EXPECT_EQ(memcmp(inc, &zero, sizeof(zero)), 0);
    free_velto_incident(inc);
}

TEST(Incident, ExactFitIsKeptWhole) {
    velto_incident_t inc{};
    // 255 characters are the longest message that fits, so a cut that came one character early
    // would show here.
    const std::string msg(255, 'k');
    set_velto_incident(&inc, -1, msg.c_str(), "a", "b", 0);
    EXPECT_EQ(std::string(inc.error_message), msg);
}

TEST(VeltoInit, ResetsTheGivenRecordAndAcceptsNone) {
    velto_incident_t inc{};
    set_velto_incident(&inc, -1, "old", "x", "y", 3);
    velto_init(&inc);
    EXPECT_EQ(inc.error_code, 0);
    EXPECT_STREQ(inc.error_message, "");
    // Callers without an error record may pass null.
    velto_init(nullptr);
}

TEST(VeltoPath, NewResetFree) {
    velto_path_t *p = new_velto_path();
    EXPECT_EQ(p->path_no, 0u);
    p->path_attrs = VELTO_PATH_ATTR_DELETED | VELTO_PATH_ATTR_FILE;
    strcpy(p->path_fullname, "/a");
    // 2^40 does not fit in 32 bits, so the size field must be a 64-bit one.
    p->path_size = 1ull << 40;
    EXPECT_EQ(p->path_attrs, 0x80080);
    reset_velto_path(p);
    const velto_path_t zero{};
    // The reset has to zero the whole structure, which covers the attributes, name and size set
    // above.
    EXPECT_EQ(memcmp(p, &zero, sizeof(zero)), 0);
    free_velto_path(p);
}

} // namespace
