// work_pool.h - the worker threads of the whole program, made once and kept until it ends,
// and the buffers a thread keeps from one piece of work to the next.
//
// Two kinds of threads:
//   - the workers, one for each core: short tasks that never wait on other tasks (a decode,
//     a whole-file check). A task may say what memory it holds at most (its charge): the
//     tasks at work hold at most CHARGE_BOUND together, and a task charged more than that
//     runs alone, so that a large picture waits for the others to end and they for it.
//   - the waiters: tasks that wait on other threads (a decode fed as a copy goes on, the
//     driver of a run of checks that waits for questions) each take a thread of their own
//     at once, started when none is idle and kept for the next such task, so that their
//     count is the most that ever ran together.
// A caller waits for the tasks it handed over as a group; while it waits, it runs tasks of
// the queue itself, so that a task may wait for tasks of its own without holding a worker
// idle. The threads end, joined, when the program ends (the pool's static record is
// destroyed) or at end_work_pool().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace work_pool {

// What the charged tasks at work may hold together.
const uint64_t CHARGE_BOUND = 32ull << 20;

// The tasks that one caller waits for.
class group {
public:
    group() = default;
    ~group(); // waits for its tasks
    group(const group &) = delete;
    group &operator=(const group &) = delete;

    size_t pending = 0; // the pool's, under its lock
};

// Runs task on a worker (or on a thread that waits). charge: the most it holds, or 0.
void run(group &g, std::function<void()> task, uint64_t charge = 0);
// Runs task on a thread of its own at once, a waiter kept from before when one is idle.
void start(group &g, std::function<void()> task);
// Waits for every task of g, running queued tasks meanwhile when help is set (a caller
// that must return as soon as its own tasks end waits without).
void wait(group &g, bool help = true);
// Waits, as wait does, until fewer than n tasks of g are left.
void wait_below(group &g, size_t n);
// The workers (one for each core the process may run on, at least two).
unsigned workers();
// The threads the pool has made so far, workers and waiters.
size_t threads_made();
// Joins every thread; the pool starts again on the next task.
void end_work_pool();

// ---------------------------------------------------------------------------------------
// Kept buffers
// ---------------------------------------------------------------------------------------
// An allocator for byte buffers that a thread uses over and over (a reader's window, an
// inflater's input and output, a piece of a file): a freed buffer is kept by the thread that
// frees it, up to KEPT_BYTES, and handed out again for the next buffer of its size; and a
// vector of these bytes is never zeroed when it grows (the bytes are read into before they
// are looked at), so that a file's check costs no page faults and no memset of fresh buffers.
const size_t KEPT_BYTES = 1u << 20;
void *kept_take(size_t bytes);
void kept_give(void *p, size_t bytes);

template <typename T> struct kept_allocator {
    typedef T value_type;
    kept_allocator() = default;
    template <typename U> kept_allocator(const kept_allocator<U> &) {}
    T *allocate(const size_t n) { return static_cast<T *>(kept_take(n * sizeof(T))); }
    void deallocate(T *p, const size_t n) { kept_give(p, n * sizeof(T)); }
    // Growing the vector leaves the new bytes as they are.
    template <typename U> void construct(U *p) { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... A> void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
    bool operator==(const kept_allocator &) const { return true; }
    bool operator!=(const kept_allocator &) const { return false; }
};

typedef std::vector<unsigned char, kept_allocator<unsigned char>> kept_bytes;
typedef std::vector<char, kept_allocator<char>> kept_chars;

} // namespace work_pool
