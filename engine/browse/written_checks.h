// written_checks.h - whole-file checks of files already written, on a thread of the
// program's pool, while the next files are written.
//
// An undelete writes a deleted file as its read gives it whether or not its whole-file
// check vouches for it; the check decides only whether it counts as written. So the check
// may read the written file instead of the volume: the volume's reader (which is not
// shared between threads) stays with the writer, and the checks of large files (a Java
// archive of tens of MB inflates for a fraction of a second) run while the next files are
// written. The answers are the check's own on the same bytes. The files written while a
// run of checks goes on are checked together as the next run (candidate_check.files, when
// the check has it), so that their decodes run side by side.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/work_pool.h"

#include "browse/fat_dir.h"

// A candidate_source over an open file (source_context: its descriptor, an int): its
// bytes from its start, each time it is read.
bool descriptor_source(void *source_context, file_piece_sink sink, void *sink_context);

// Whether the file at path (written bytes long) is one whole file of its kind of the size
// the deleted file declares, as check answers, on the caller's thread. path is the name
// fopen_local gave under the target root (code page 936), and is read back as it was
// written: walked from the target, never through a link.
// unverified (may be NULL): where it vouches, the byte ranges its check accepted without
// verifying them (candidate_covered_fn; left empty without check.files_covered).
bool check_written_file(const candidate_check &check, const std::string &root,
                        const std::string &path, uint64_t written, uint64_t declared,
                        byte_ranges *unverified = nullptr);

class written_checks {
public:
    // What a check asked of a written file answers: number, the ask's (the first is 0);
    // stopped, refused because a stop was asked meanwhile; where, written and declared as
    // it was asked with.
    struct answer {
        uint64_t number;
        bool whole;
        bool stopped;
        std::string where;
        uint64_t written;
        uint64_t declared;
        const char *detail; // as asked
        // !whole: what the check met first, in its words (check.reason); empty when it
        // says nothing.
        std::string why;
        // whole: the ranges its check did not verify that hold a whole cluster of the
        // cluster size asked with (holding_whole_clusters); empty when none do.
        byte_ranges unverified;
    };

    // stop_asked (may be NULL) tells whether a stop was asked, for the answers it refuses.
    explicit written_checks(const candidate_check &check, bool (*stop_asked)() = nullptr);
    // Ends the checks still waiting as refused (a stop) or answered, and the thread.
    ~written_checks();
    written_checks(const written_checks &) = delete;
    written_checks &operator=(const written_checks &) = delete;

    // Whether a check is installed: without one nothing is asked.
    bool usable() const { return check_.check != nullptr; }
    // Asks whether the file at path (written bytes long) is one whole file of its kind of
    // the size the deleted file declares; where names it in the answer, and detail (static
    // text, or NULL) says more of how it was written. Its number.
    // path and root as check_written_file takes them.
    // cluster_size: the volume's, for the answer's unverified ranges (0: none are kept).
    uint64_t ask(const std::string &root, const std::string &path, uint64_t written,
                 const std::string &where,
                 uint64_t declared, const char *detail = nullptr, uint32_t cluster_size = 0);
    // The checks asked so far.
    uint64_t asked() const { return asked_; }
    // The answers given since the last call, in the order asked; with wait, once every
    // check asked has answered.
    std::vector<answer> take(bool wait);

private:
    struct question {
        uint64_t number;
        std::string root;
        std::string path;
        uint64_t written;
        std::string where;
        uint64_t declared;
        const char *detail;
        uint32_t cluster_size;
    };
    void run();
    // The most questions answered in one run of the check.
    static const size_t RUN_MAX = 64;

    candidate_check check_;
    bool (*stop_asked_)();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<question> waiting_;
    std::vector<answer> answered_;
    uint64_t asked_ = 0;
    uint64_t given_ = 0; // answers made, taken or not
    bool ending_ = false;
    work_pool::group thread_; // run, on a thread of the pool's waiters
    bool running_ = false;
};
