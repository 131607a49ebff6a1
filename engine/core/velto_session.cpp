// velto_session.cpp - the engine session.
#include "core/velto_session.h"

#include <atomic>
#include <cstdlib>

#include "core/common.h"

// Builds, resets and tears down the session, and gives threads atomic access to its plain fields.
// The first half is the disks and their partition lists, the latter half one task's state and
// result. Teardown runs latter half, first half, error record, session. These asserts stop a build
// on which atomic_ref would need a lock for the field types.
static_assert(std::atomic_ref<double>::is_always_lock_free, "progress is read by another thread");
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free, "result_num is read by another thread");
static_assert(std::atomic_ref<int>::is_always_lock_free, "flags are set by another thread");

namespace {

// Wraps a plain field for one atomic access; a plain write to the same field from another thread
// meanwhile would be a data race.
template <typename T> std::atomic_ref<T> shared(T &field) {
    return std::atomic_ref<T>(field);
}

} // namespace

velto_session_t *new_velto_session(void) {
    velto_session_t *session = static_cast<velto_session_t *>(MALLOC(sizeof(velto_session_t)));
    session->velto_incident = new_velto_incident();
    return session;
}

void reset_the_first_half_of_velto_session(velto_session_t *session) {
    if (session == nullptr)
        return;
    if (session->list_partitions != nullptr) {
        // disk_num is the slot count that bounds this walk, so it goes back to 0 only after the
        // lists are freed.
        for (uint32_t i = 0; i < session->disk_num; i++) {
            part_free_list(session->list_partitions[i]);
            session->list_partitions[i] = nullptr;
        }
        free(session->list_partitions);
        session->list_partitions = nullptr;
    }
    delete_list_disk(session->list_disk);
    session->list_disk = nullptr;
    session->disk_num = 0;
}

void reset_the_latter_half_of_velto_session_keeping_flags(velto_session_t *session) {
    if (session == nullptr)
        return;
    // Both pointers are borrowed, so they are dropped without a free.
    session->scanned_disk = nullptr;
    session->scanned_partition = nullptr;
    shared(session->result_num).store(0);
    shared(session->completed).store(0);
    shared(session->progress).store(0.0);
    reset_velto_incident(session->velto_incident);
    if (session->result != nullptr) {
        void *result = session->result;
        void (*free_result)(void *) = session->free_result;
        // The fields are cleared before the callback runs, so the session no longer names a result
        // that is being freed, and a second reset finds nothing to release.
        session->result = nullptr;
        session->free_result = nullptr;
        session->result_type = VELTO_RESULT_NONE;
        if (free_result != nullptr)
            free_result(result);
    }
}

void reset_the_latter_half_of_velto_session(velto_session_t *session) {
    if (session == nullptr)
        return;
    // The flags go first: once completed reads 0, a stop request sent for the task that
    // starts is never cleared after it.
    shared(session->flags).store(0);
    reset_the_latter_half_of_velto_session_keeping_flags(session);
}

void reset_velto_session(velto_session_t *session) {
    // The NTFS and FAT results read through the session's disks and partitions: release
    // the result while those still exist.
    reset_the_latter_half_of_velto_session(session);
    reset_the_first_half_of_velto_session(session);
}

void free_velto_session(velto_session_t *session) {
    if (session == nullptr)
        return;
    // The reset still writes to the error record, so that record is freed only afterwards.
    reset_velto_session(session);
    free_velto_incident(session->velto_incident);
    free(session);
}

void set_velto_session_flags(velto_session_t *session, const int bits) {
    // One fetch_or keeps a bit that another thread sets at the same moment, which a separate load
    // and store could lose.
    shared(session->flags).fetch_or(bits);
}

int check_velto_session_flags(velto_session_t *session, const int bits) {
    // Every requested bit must be set: with flags 1 and bits 3, 1 & 3 is 1, not 3, so the answer
    // is 0. With bits 0 the answer is 1.
    return (shared(session->flags).load() & bits) == bits ? 1 : 0;
}

void velto_session_clear_flags(velto_session_t *session) {
    shared(session->flags).store(0);
}

void velto_session_set_progress(velto_session_t *session, const double progress) {
    shared(session->progress).store(progress);
}

double velto_session_get_progress(velto_session_t *session) {
    return shared(session->progress).load();
}

void velto_session_set_result_num(velto_session_t *session, const uint32_t result_num) {
    shared(session->result_num).store(result_num);
}

uint32_t velto_session_get_result_num(velto_session_t *session) {
    return shared(session->result_num).load();
}

void velto_session_set_completed(velto_session_t *session, const int completed) {
    shared(session->completed).store(completed);
}

int velto_session_get_completed(velto_session_t *session) {
    return shared(session->completed).load();
}
