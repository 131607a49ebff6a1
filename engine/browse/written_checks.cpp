// written_checks.cpp - whole-file checks of written files on a thread of the program's pool.
#include "browse/written_checks.h"

#include "browse/dir.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

// Reads with pread at its own offset, so the descriptor's file position is neither used nor moved
// and every call starts again at byte 0. True means the end of the file was reached; a read error
// or a sink that declines a piece gives false.
bool descriptor_source(void *source_context, file_piece_sink sink, void *sink_context) {
    const int fd = *static_cast<const int *>(source_context);
    work_pool::kept_chars buffer(256u << 10);
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer.data(), buffer.size(), at);
        // An interrupted read is retried at the same offset, since at has not moved yet.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!sink(sink_context, buffer.data(), static_cast<uint32_t>(got)))
            return false;
        at += got;
    }
}

written_checks::written_checks(const candidate_check &check, bool (*stop_asked)())
    : check_(check), stop_asked_(stop_asked) {}

written_checks::~written_checks() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that run cannot test its wait condition, miss the change and then
        // sleep through the notification.
        ending_ = true;
    }
    changed_.notify_all();
    // run uses this object's members, so its thread must finish before they are destroyed. It
    // leaves its loop only once waiting_ is empty, so questions still queued are answered first.
    work_pool::wait(thread_, false);
}

uint64_t written_checks::ask(const std::string &root, const std::string &path, const uint64_t written,
                             const std::string &where,
                             const uint64_t declared, const char *detail, const uint32_t cluster_size) {
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Number and queue place are taken under one lock, so the queue, and with it the answers,
        // stay in number order.
        number = asked_++;
        waiting_.push_back({number, root, path, written, where, declared, detail, cluster_size});
    }
    changed_.notify_all();
    // The thread starts with the first question. running_ is read and set outside the mutex, so
    // ask must not be called from two threads at once.
    if (!running_) {
        running_ = true;
        work_pool::start(thread_, [this] { run(); });
    }
    return number;
}

std::vector<written_checks::answer> written_checks::take(const bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // given_ counts answers made, including those taken earlier. With 3 asked and 2 already taken,
    // this waits for given_ to reach 3 and returns the one left; with nothing asked, 0 == 0
    // returns at once.
    if (wait)
        changed_.wait(lock, [this] { return given_ == asked_; });
    std::vector<answer> out;
    out.swap(answered_);
    return out;
}

namespace {

// The written bytes are the candidate; a file shorter than the size the deleted file
// declares is not whole.
bool answer_one(const candidate_check &check, const int fd, const uint64_t written, const uint64_t declared,
                byte_ranges *unverified = nullptr) {
    // The lengths are compared before any content is read: 4096 bytes written of 5000 declared is
    // refused here. A declared size of 0 is refused too.
    if (fd < 0 || written != declared || declared == 0)
        return false;
    if (unverified != nullptr && check.files_covered != nullptr) {
        bool whole = false;
        check.files_covered(check.context, 1, &declared, &fd, &whole, unverified);
        return whole;
    }
    if (check.file != nullptr)
        return check.file(check.context, declared, fd);
    int descriptor = fd;
    return check.check(check.context, declared, descriptor_source, &descriptor);
}

} // namespace

bool check_written_file(const candidate_check &check, const std::string &root,
                        const std::string &path, const uint64_t written, const uint64_t declared,
                        byte_ranges *unverified) {
    if (unverified != nullptr)
        unverified->clear();
    if (check.check == nullptr)
        return false;
    const int fd = open_local_read(root.c_str(), path.c_str());
    const bool whole = answer_one(check, fd, written, declared, unverified);
    if (fd >= 0)
        close(fd);
    return whole;
}

void written_checks::run() {
    // The checks of the thread share what a run of checks builds once.
    if (check_.batch != nullptr)
        check_.batch(check_.context, true);
    for (;;) {
        // Every question waiting is answered in one run, so that the check's decodes of
        // one run's files go on side by side.
        std::vector<question> run;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
            if (waiting_.empty())
                break;
            // With 100 questions waiting, this run takes 64 and the next finds the other 36. The
            // lock is dropped before the checks, so ask can queue more meanwhile.
            while (!waiting_.empty() && run.size() < RUN_MAX) {
                run.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
            }
        }
        std::vector<int> fds(run.size(), -1);
        std::vector<uint64_t> sizes(run.size(), 0);
        for (size_t i = 0; i < run.size(); i++) {
            const question &q = run[i];
            fds[i] = open_local_read(q.root.c_str(), q.path.c_str());
            // Size 0 marks a question that cannot be whole, keeping the arrays parallel to run;
            // the loops after the grouped checks refuse it whatever they answered.
            sizes[i] = fds[i] >= 0 && q.written == q.declared ? q.declared : 0;
        }
        // Starts all false, so an entry that a grouped check leaves untouched counts as refused.
        std::unique_ptr<bool[]> whole(new bool[run.size()]());
        std::vector<byte_ranges> unverified(run.size());
        if (check_.files_covered != nullptr) {
            check_.files_covered(check_.context, run.size(), sizes.data(), fds.data(), whole.get(),
                                 unverified.data());
            for (size_t i = 0; i < run.size(); i++)
                whole[i] = whole[i] && sizes[i] != 0;
        } else if (check_.files != nullptr) {
            check_.files(check_.context, run.size(), sizes.data(), fds.data(), whole.get());
            for (size_t i = 0; i < run.size(); i++)
                whole[i] = whole[i] && sizes[i] != 0;
        } else {
            for (size_t i = 0; i < run.size(); i++)
                whole[i] = answer_one(check_, fds[i], run[i].written, run[i].declared);
        }
        // Sampled once after the checks, for the whole run: a stop skips the rereading for reasons
        // and marks only the refused answers as stopped.
        const bool stop = stop_asked_ != nullptr && stop_asked_();
        // What refused each, read again from its file.
        std::vector<std::string> whys(run.size());
        for (size_t i = 0; i < run.size() && check_.reason != nullptr && !stop; i++) {
            if (whole[i] || fds[i] < 0 || sizes[i] == 0)
                continue;
            char words[512];
            if (check_.reason(check_.context, sizes[i], fds[i], words, sizeof(words)) > 0)
                whys[i] = words;
        }
        // Closed only now because check_.reason reads the same descriptors.
        for (const int fd : fds)
            if (fd >= 0)
                close(fd);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < run.size(); i++) {
                question &q = run[i];
                answered_.push_back(
                    {q.number, whole[i], !whole[i] && stop, std::move(q.where), q.written, q.declared, q.detail,
                     std::move(whys[i]),
                     whole[i] ? holding_whole_clusters(unverified[i], q.cluster_size, q.declared) : byte_ranges()});
                // Raised under the same lock as the push, so a waiting take that sees the full
                // count also finds every answer.
                given_++;
            }
        }
        // take and run wait on the same condition variable for different conditions, so all
        // waiters are woken.
        changed_.notify_all();
    }
    // Pairs with the batch call at the start of run; the break out of the loop leads here.
    if (check_.batch != nullptr)
        check_.batch(check_.context, false);
}
