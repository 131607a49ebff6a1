// found_check.h - whether the found files that a carving recovery wrote are each one whole
// file of their format, as the format's whole-file check tells.
//
// A copy of a found file takes the bytes the search gave it. When the file's first part is
// followed on the disk by a fragment of something else (a photo on a card that was
// formatted and written again), the copy is written whole and still is no whole file of
// its kind. For the formats whose check reads the whole file (JPEG, PNG, the ZIP family
// and PDF: candidate_check.h) the written file is read back in place, and judged: nothing of
// it is copied, so a small or full $TMPDIR changes no answer. The answer has four values:
// - vouched: the check reads every byte as its format's;
// - not checked whole, with the byte ranges its check took as they stand (a maker note, a
//   comment) that hold a whole sector, where another file's bytes could lie unseen: the
//   recovery names the file in a "Not checked whole" line (report_not_checked,
//   core/not_whole.h);
// - refused, with what the check met: the recovery names the file in its "Not written
//   whole" line (NOT_WHOLE_NOT_ITS_KIND, core/not_whole.h);
// - cannot vouch, with why: the file holds what the check does not read to the end (a
//   JPEG with further pictures after its own, a ZIP member encrypted or packed by a method
//   other than storing or deflating); the recovery says so in a line of its own
//   (report_not_vouched, core/not_whole.h), never a "Not written whole" one.
// Either way the file stays as it was written and counts as written.
//
// The checks run on a thread of their own, in runs, while the recovery writes the next
// files: the recognisers' index is built once for the recovery, and the decodes of the
// pictures of a run share the machine's cores.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/not_whole.h"
#include "core/work_pool.h"

enum found_verdict {
    FOUND_VOUCHED,
    FOUND_REFUSED,      // not a whole file of its kind
    FOUND_CANNOT_VOUCH, // holds what its check cannot read to the end
    FOUND_NOT_CHECKED,  // vouched, but for bytes its check takes as they stand
};

// What the check answers of one written file: its path as given, its size, the verdict
// and why (what refused it, or what it cannot read; empty when the check says nothing);
// for FOUND_NOT_CHECKED, the byte ranges [from, to) not verified.
struct found_answer {
    std::string path;
    uint64_t size;
    found_verdict verdict;
    std::string why;
    byte_ranges unverified;
};

// A candidate_reason_fn (browse/fat_dir.h) for the undelete's checks of written files: what
// the whole-file check of its kind meets first in the file (fd, size bytes) it refused, as
// a carving recovery names it; context is unused.
size_t found_refusal_reason(void *context, uint64_t size, int fd, char *out, size_t n);

// The checks of one recovery.
class found_check_run {
public:
    found_check_run();
    ~found_check_run();
    found_check_run(const found_check_run &) = delete;
    found_check_run &operator=(const found_check_run &) = delete;

    // Takes the found file of size bytes just written at path (code page 936, as the file
    // functions take it), to be judged in a run of them. Only a file that begins
    // as a file of a kind with a whole-file check does is judged. Returns the answers given
    // since the last call, all but the vouched ones, in the order their files were taken.
    // Waits while thousands of files wait to be taken by the worker. With root (the target
    // it was written under, which path begins with), the file is read back as fopen_local
    // wrote it: walked from root, never through a link.
    std::vector<found_answer> add(const std::string &path, const uint64_t size,
                                  const std::string &root = std::string());
    // Judges the files still waiting; returns the answers not returned yet (as add).
    std::vector<found_answer> finish();

private:
    struct taken {
        std::string path;
        uint64_t size;
        std::string root;
    };
    void work();
    std::vector<found_answer> take_answers();

    bool checking_; // the recognisers' index was free for this run
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<taken> queue_;           // taken, not yet looked at by the worker
    size_t held_ = 0;                   // files the worker holds for its next run
    bool busy_ = false;                 // the worker opens a file or judges a run
    bool flushing_ = false;             // finish asks for a run of the files held
    bool closing_ = false;
    std::vector<found_answer> answers_; // given, not yet returned
    work_pool::group worker_; // its one task, on a thread of the pool's waiters
};
