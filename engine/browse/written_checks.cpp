// written_checks.cpp - whole-file checks of written files on a thread of their own.
#include "browse/written_checks.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool descriptor_source(void *source_context, file_piece_sink sink, void *sink_context) {
    const int fd = *static_cast<const int *>(source_context);
    std::vector<char> buffer(256u << 10);
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer.data(), buffer.size(), at);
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
        ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

uint64_t written_checks::ask(const std::string &path, const uint64_t written, const std::string &where,
                             const uint64_t declared) {
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        number = asked_++;
        waiting_.push_back({number, path, written, where, declared});
    }
    changed_.notify_all();
    if (!thread_.joinable())
        thread_ = std::thread(&written_checks::run, this);
    return number;
}

std::vector<written_checks::answer> written_checks::take(const bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wait)
        changed_.wait(lock, [this] { return given_ == asked_; });
    std::vector<answer> out;
    out.swap(answered_);
    return out;
}

void written_checks::run() {
    // The checks of the thread share what a run of checks builds once.
    if (check_.batch != nullptr)
        check_.batch(check_.context, true);
    for (;;) {
        question q;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
            if (waiting_.empty())
                break;
            q = std::move(waiting_.front());
            waiting_.pop_front();
        }
        bool whole = false;
        const int fd = open(q.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            int descriptor = fd;
            // The written bytes are the candidate; a file shorter than the size the
            // deleted file declares is not whole.
            whole = q.written == q.declared && q.declared > 0 &&
                    (check_.file != nullptr ? check_.file(check_.context, q.declared, fd)
                                            : check_.check(check_.context, q.declared, descriptor_source, &descriptor));
            close(fd);
        }
        const bool stopped = !whole && stop_asked_ != nullptr && stop_asked_();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answered_.push_back({q.number, whole, stopped, std::move(q.where), q.written, q.declared});
            given_++;
        }
        changed_.notify_all();
    }
    if (check_.batch != nullptr)
        check_.batch(check_.context, false);
}
