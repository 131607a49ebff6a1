// not_whole.h - one line for each file that a copy could not write whole.
//
// Every undelete and carving copy that counts a file as failed names it here, so that a
// user can tell which files to distrust: the path written under the target (or the file's
// path on the volume when nothing of it was written), the bytes written of its size, and
// why. The line goes to the engine's log and to the reporter the program installs (the
// service log).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Byte ranges [from, to) of one file, sorted and apart, and what a check found there where
// it named it: each label a stretch [from, to) and its name ("the archive's comment"), a
// string of the program's own, never freed; in no order, and they may overlap.
struct byte_range_label {
    uint64_t from;
    uint64_t to;
    const char *what;
};
struct byte_ranges : std::vector<std::pair<uint64_t, uint64_t>> {
    typedef std::vector<std::pair<uint64_t, uint64_t>> spans;
    std::vector<byte_range_label> labels;
    byte_ranges() = default;
    byte_ranges(std::initializer_list<std::pair<uint64_t, uint64_t>> l) : spans(l) {}
    explicit byte_ranges(const spans &v) : spans(v) {}
    void clear() {
        spans::clear();
        labels.clear();
    }
    // Names [from, to) what (nothing past LABELS_MAX labels, or for an empty stretch or name).
    void name(const uint64_t from, const uint64_t to, const char *what) {
        if (what == nullptr || what[0] == '\0' || from >= to)
            return;
        if (!labels.empty() && labels.back().what == what && labels.back().to >= from &&
            labels.back().from <= to) {
            labels.back().from = labels.back().from < from ? labels.back().from : from;
            labels.back().to = labels.back().to > to ? labels.back().to : to;
            return;
        }
        if (labels.size() < LABELS_MAX)
            labels.push_back({from, to, what});
    }
    static const size_t LABELS_MAX = 1024;
};

// Why a file is not whole.
enum not_whole_reason {
    NOT_WHOLE_IN_USE,       // a cluster of it belongs to a file in use
    NOT_WHOLE_OWNED,        // a cluster of it is shown to belong to another entry (other)
    NOT_WHOLE_UNDECIDED,    // a cluster it shares with another entry (other) that nothing decides
    NOT_WHOLE_OVERWRITTEN,  // its first cluster no longer holds its own start
    NOT_WHOLE_FOREIGN_START, // its first cluster does not begin as its kind does (written as read)
    NOT_WHOLE_UNINDEXED,    // its read may meet an entry that the volume's index could not hold
    NOT_WHOLE_LOOP,         // its chain comes back to a cluster read already
    NOT_WHOLE_READ_ERROR,   // a part of it could not be read
    NOT_WHOLE_TARGET_FULL,  // the target took less than was written to it
    NOT_WHOLE_REFUSED,      // its content was refused (a guess or a check that failed)
    NOT_WHOLE_NOT_ITS_KIND, // its kind's whole-file check refuses its read
    NOT_WHOLE_NOT_TEXT,     // a text whose bytes stop reading as text (the rest not written)
    NOT_WHOLE_UNVOUCHED,    // written as its guess past the clusters in use reads, unvouched
    NOT_WHOLE_UNCHECKED,    // its kind's whole-file check could not be run on its read
    NOT_WHOLE_ENDS_BEFORE,  // its own structure ends before its size: a smaller file's start
    NOT_WHOLE_MADE_AFTER,   // its own time says it was made after its entry was last written
    NOT_WHOLE_UNVERIFIED_OWNED,     // a cluster its check cannot verify is shown to be another's (other)
    NOT_WHOLE_UNVERIFIED_UNDECIDED, // a cluster its check cannot verify is claimed by another (other) too
    NOT_WHOLE_NO_KIND,      // neither its name nor its first cluster tells its kind (written as read)
    NOT_WHOLE_OTHER         // any other cause (detail says which)
};

// "Not written whole: <path> (<written> of <size> bytes): <why>." where why is the
// reason's text, "<reason text> <other>" when other is given, and ", <detail>" appended
// when detail is given. path, other and detail are UTF-8 (or the volume's names as read);
// NULL other or detail are left out. Returns the line without its line feed.
const char *not_whole_text(char *buffer, const unsigned int buffer_size, const char *path,
                           const uint64_t written, const uint64_t size,
                           const not_whole_reason reason, const char *other,
                           const char *detail);

// Writes the line to the engine's log (warning level) and hands it to the reporter.
void report_not_whole(const char *path, const uint64_t written, const uint64_t size,
                      const not_whole_reason reason, const char *other = nullptr,
                      const char *detail = nullptr);

// For a file written whole and counted as written whose kind's whole-file check cannot
// vouch for it (it holds what the check does not read to the end): "Not vouched for:
// <path> (<size> bytes): its check cannot read it to the end, <why>." (why left out when
// NULL or empty), to the engine's log (information level) and to the reporter. No "Not
// written whole" line names such a file.
void report_not_vouched(const char *path, const uint64_t size, const char *why);

// Any other line about the disk read that a user must see (a stretch the search could not
// read), to the engine's log (warning level) and to the reporter.
void report_line(const char *line);

// For a file counted as written that nothing on the volume stands against but that no
// check verified whole: "Not checked whole: <path> (<why>, bytes A-B, C-D not verified)."
// to the engine's log (warning level) and to the reporter, so that a user knows which files
// to verify, and which of their bytes. unverified: the ranges no check verified (NULL or
// empty: the whole file, its size bytes).
void report_not_checked(const char *path, const uint64_t size, const char *why,
                        const byte_ranges *unverified = nullptr);

// "bytes A-B, C-D not verified" (inclusive ends, as a user counts them) for the ranges, or
// the whole file of size bytes when they are empty; a range that labels name is followed by
// their names: "bytes A-B in the archive's comment, C-D not verified" (a line's parentheses
// stay those around its reason, as scripts read it).
std::string unverified_text(const byte_ranges &unverified, const uint64_t size);

// The ranges of unverified that hold at least one of a file's clusters wholly (cluster k
// holds its bytes [k * cluster_size, (k + 1) * cluster_size), the last one to size): the
// clusters that another file's bytes could fill unseen. Empty when none does.
byte_ranges holding_whole_clusters(const byte_ranges &unverified, const uint64_t cluster_size,
                                   const uint64_t size);

// The lines of each kind reported since the process began (report_not_whole and
// report_not_checked), for the totals of an operation: their difference over it.
struct not_whole_counts {
    uint64_t not_whole = 0;
    uint64_t not_checked = 0;
};
not_whole_counts not_whole_reported(void);

// The totals of one copy: "Undelete totals: <written> files counted as written, <unchecked>
// of them not checked whole; <failed> not written whole.", to the engine's log and to the
// reporter.
void report_not_whole_totals(const uint64_t written, const uint64_t unchecked, const uint64_t failed);

// Where the lines go besides the engine's log; NULL: nowhere else. The reporter may be
// called from any thread (copies run on task threads) and must not call back.
typedef void (*not_whole_reporter)(const char *line);
void set_not_whole_reporter(not_whole_reporter reporter);
