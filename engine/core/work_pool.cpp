// work_pool.cpp - the program's worker threads and the buffers its threads keep.
#include "core/work_pool.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "winapi.h"

namespace work_pool {

struct pool_state {
    struct task {
        std::function<void()> fn;
        group *g;
        uint64_t charge;
    };
    struct thread_record {
        std::thread t;
        bool busy = false; // a waiter at work
    };

    std::mutex m;
    std::condition_variable work_ready; // a task queued for the workers, or the end
    std::condition_variable lane_ready; // a task for the waiters, or the end
    std::condition_variable done;       // a task ended
    std::deque<task> queue;             // the workers'
    std::deque<task> lane;              // the waiters'
    std::vector<std::unique_ptr<thread_record>> worker_threads;
    std::vector<std::unique_ptr<thread_record>> waiter_threads;
    size_t idle_waiters = 0;
    size_t made = 0;
    uint64_t charged = 0;
    bool ending = false;

    ~pool_state() { end(); }

    static unsigned cores() {
        const unsigned n = vtmv_usable_cores();
        return n < 2 ? 2 : n;
    }

    // The first queued task that may start: uncharged, or charged within the bound (one
    // charged over the bound only when nothing charged is at work); the charged tasks start
    // in the order given.
    bool take(task &out) {
        bool charged_before = false;
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->charge != 0) {
                if (charged_before || (charged != 0 && charged + it->charge > CHARGE_BOUND)) {
                    charged_before = true;
                    continue;
                }
            }
            out = std::move(*it);
            queue.erase(it);
            charged += out.charge;
            return true;
        }
        return false;
    }

    void finished(const task &t) {
        charged -= t.charge;
        t.g->pending--;
        done.notify_all();
        if (t.charge != 0)
            work_ready.notify_all();
    }

    void run_taken(std::unique_lock<std::mutex> &lock, task &t) {
        lock.unlock();
        t.fn();
        t.fn = nullptr; // what the task holds goes before the group is told
        lock.lock();
        finished(t);
    }

    void worker() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            task t;
            work_ready.wait(lock, [&] { return take(t) || (ending && queue.empty()); });
            if (!t.fn)
                return;
            run_taken(lock, t);
        }
    }

    void waiter(thread_record *self) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            lane_ready.wait(lock, [&] { return !lane.empty() || ending; });
            if (lane.empty())
                return;
            task t = std::move(lane.front());
            lane.pop_front();
            idle_waiters--;
            self->busy = true;
            lock.unlock();
            t.fn();
            t.fn = nullptr;
            lock.lock();
            // Idle again before its group hears of the end: the next task its caller starts
            // takes this thread.
            self->busy = false;
            idle_waiters++;
            finished(t);
        }
    }

    void start_workers() {
        ending = false;
        while (worker_threads.size() < cores()) {
            auto r = std::make_unique<thread_record>();
            r->t = std::thread([this] { worker(); });
            worker_threads.push_back(std::move(r));
            made++;
        }
    }

    void end() {
        std::vector<std::unique_ptr<thread_record>> threads;
        {
            std::lock_guard<std::mutex> lock(m);
            ending = true;
            threads.swap(worker_threads);
            for (auto &w : waiter_threads)
                threads.push_back(std::move(w));
            waiter_threads.clear();
            idle_waiters = 0;
        }
        work_ready.notify_all();
        lane_ready.notify_all();
        for (auto &r : threads) {
            // A waiter still at work when the program ends waits on a thread that is gone.
            bool busy;
            {
                std::lock_guard<std::mutex> lock(m);
                busy = r->busy;
            }
            if (busy)
                r->t.detach();
            else
                r->t.join();
        }
    }
};

namespace {
pool_state &state() {
    static pool_state s;
    return s;
}
} // namespace

group::~group() { wait(*this); }

void run(group &g, std::function<void()> task, const uint64_t charge) {
    pool_state &s = state();
    std::unique_lock<std::mutex> lock(s.m);
    s.start_workers();
    g.pending++;
    s.queue.push_back({std::move(task), &g, charge});
    s.work_ready.notify_one();
}

void start(group &g, std::function<void()> task) {
    pool_state &s = state();
    std::unique_lock<std::mutex> lock(s.m);
    s.ending = false;
    g.pending++;
    s.lane.push_back({std::move(task), &g, 0});
    if (s.idle_waiters < s.lane.size()) {
        auto r = std::make_unique<pool_state::thread_record>();
        pool_state::thread_record *self = r.get();
        s.idle_waiters++;
        r->t = std::thread([&s, self] { s.waiter(self); });
        s.waiter_threads.push_back(std::move(r));
        s.made++;
    }
    s.lane_ready.notify_one();
}

void wait_below(group &g, const size_t n) {
    pool_state &s = state();
    std::unique_lock<std::mutex> lock(s.m);
    while (g.pending >= n && g.pending > 0) {
        pool_state::task t;
        if (s.take(t))
            s.run_taken(lock, t);
        else
            s.done.wait(lock);
    }
}

void wait(group &g, const bool help) {
    if (help) {
        wait_below(g, 1);
        return;
    }
    pool_state &s = state();
    std::unique_lock<std::mutex> lock(s.m);
    s.done.wait(lock, [&] { return g.pending == 0; });
}

unsigned workers() { return pool_state::cores(); }

size_t threads_made() {
    pool_state &s = state();
    std::lock_guard<std::mutex> lock(s.m);
    return s.made;
}

void end_work_pool() { state().end(); }

// ---------------------------------------------------------------------------------------
// Kept buffers
// ---------------------------------------------------------------------------------------
namespace {

struct kept_store {
    struct kept {
        void *p;
        size_t bytes;
    };
    std::vector<kept> buffers;
    size_t held = 0;
    ~kept_store() {
        for (const kept &k : buffers)
            std::free(k.p);
    }
};

kept_store &store() {
    thread_local kept_store s;
    return s;
}

} // namespace

void *kept_take(const size_t bytes) {
    kept_store &s = store();
    for (size_t i = s.buffers.size(); i-- > 0;)
        if (s.buffers[i].bytes == bytes) {
            void *p = s.buffers[i].p;
            s.held -= bytes;
            s.buffers.erase(s.buffers.begin() + (std::ptrdiff_t)i);
            return p;
        }
    void *p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void kept_give(void *p, const size_t bytes) {
    if (p == nullptr)
        return;
    kept_store &s = store();
    // Small buffers cost little to make again; the large ones are the point.
    if (bytes < 4096 || s.held + bytes > KEPT_BYTES) {
        std::free(p);
        return;
    }
    s.buffers.push_back({p, bytes});
    s.held += bytes;
}

} // namespace work_pool
