/*
 * Puts the outcome of recovering files into single lines of text: a file written short, one not
 * vouched for, one not checked whole, and the totals of a run. Each report builds its line, logs
 * it with a line feed and hands the bare line to the callback set by set_not_whole_reporter, if
 * there is one. Lines about files written short or not checked are also counted in atomics, which
 * not_whole_reported reads back. For unchecked files the byte ranges that no check covered can be
 * narrowed by holding_whole_clusters and are put into words by unverified_text.
 */
#include "core/not_whole.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace {

std::atomic<not_whole_reporter> reporter{nullptr};
std::atomic<uint64_t> not_whole_lines{0};
std::atomic<uint64_t> not_checked_lines{0};

// Some of these texts end in "belongs to" or "by" and make a sentence only when not_whole_text
// adds the name passed as other. NOT_WHOLE_OTHER, and a value outside the list, get the general
// text at the end.
const char *reason_text(const not_whole_reason reason) {
    switch (reason) {
    case NOT_WHOLE_IN_USE:
        return "a cluster of it is in use by another file";
    case NOT_WHOLE_OWNED:
        return "a cluster of it belongs to";
    case NOT_WHOLE_UNDECIDED:
        return "a cluster that nothing decides is claimed by it and by";
    case NOT_WHOLE_OVERWRITTEN:
        return "its first cluster no longer holds its start";
    case NOT_WHOLE_FOREIGN_START:
        return "its first cluster does not begin as a file of its kind does";
    case NOT_WHOLE_UNINDEXED:
        return "its clusters may be claimed by an entry the volume's index could not hold";
    case NOT_WHOLE_LOOP:
        return "its chain loops";
    case NOT_WHOLE_READ_ERROR:
        return "a read error";
    case NOT_WHOLE_TARGET_FULL:
        return "the target is full";
    case NOT_WHOLE_REFUSED:
        return "its content was refused";
    case NOT_WHOLE_NOT_ITS_KIND:
        return "its bytes are not a whole file of its kind";
    case NOT_WHOLE_NOT_TEXT:
        return "its bytes stop reading as text";
    case NOT_WHOLE_UNVOUCHED:
        return "written as a guess past the clusters in use that nothing vouched for";
    case NOT_WHOLE_UNCHECKED:
        return "its whole-file check could not be run";
    case NOT_WHOLE_UNVERIFIED_OWNED:
        return "a cluster of it lies in bytes its check cannot verify and belongs to";
    case NOT_WHOLE_UNVERIFIED_UNDECIDED:
        return "a cluster of it lies in bytes its check cannot verify and is claimed too by";
    case NOT_WHOLE_ENDS_BEFORE:
        return "its structure ends before its size";
    case NOT_WHOLE_MADE_AFTER:
        return "its own time says it was made after its entry";
    case NOT_WHOLE_NO_KIND:
        return "neither its name nor its first cluster tells its kind";
    case NOT_WHOLE_OTHER:
        break;
    }
    return "not all of it could be written";
}

} // namespace

const char *not_whole_text(char *buffer, const unsigned int buffer_size, const char *path,
                           const uint64_t written, const uint64_t size,
                           const not_whole_reason reason, const char *other,
                           const char *detail) {
    // Without room for even a terminator the result is a constant empty string, not the buffer, so
    // use the returned pointer.
    if (buffer == nullptr || buffer_size == 0)
        return "";
    snprintf(buffer, buffer_size, "Not written whole: %s (%" PRIu64 " of %" PRIu64 " bytes): %s%s%s%s%s.",
             path != nullptr ? path : "", written, size, reason_text(reason),
             other != nullptr ? " " : "", other != nullptr ? other : "",
             detail != nullptr ? ", " : "", detail != nullptr ? detail : "");
    return buffer;
}

void report_not_whole(const char *path, const uint64_t written, const uint64_t size,
                      const not_whole_reason reason, const char *other, const char *detail) {
    char line[2048];
    not_whole_text(line, sizeof(line), path, written, size, reason, other, detail);
    // Counted whether or not a log is open or a reporter is set.
    not_whole_lines++;
    log_warning("%s\n", line);
    // Loaded once, so the null test and the call see the same pointer even if the reporter is
    // replaced in between. The line lives on this stack frame: a reporter that wants to keep it
    // must copy it.
    const not_whole_reporter r = reporter.load();
    if (r != nullptr)
        r(line);
}

// Logged at the information level and left out of both counters, unlike the reports of files not
// written whole or not checked. An empty why counts as none.
void report_not_vouched(const char *path, const uint64_t size, const char *why) {
    char line[2048];
    const bool with_why = why != nullptr && why[0] != '\0';
    snprintf(line, sizeof(line), "Not vouched for: %s (%" PRIu64 " bytes): its check cannot read it to the end%s%s.",
             path != nullptr ? path : "", size, with_why ? ", " : "", with_why ? why : "");
    log_info("%s\n", line);
    const not_whole_reporter r = reporter.load();
    if (r != nullptr)
        r(line);
}

void report_line(const char *line) {
    log_warning("%s\n", line);
    const not_whole_reporter r = reporter.load();
    if (r != nullptr)
        r(line);
}

// Ranges are half-open, but the text names the last byte: {0, 512} is printed as "0-511". No
// ranges at all means that nothing was verified, so the whole file is named.
std::string unverified_text(const byte_ranges &unverified, const uint64_t size) {
    // Size 0 is kept apart because size - 1 would wrap around to the largest 64-bit number.
    if (unverified.empty())
        return size == 0 ? std::string("no bytes to verify") : "bytes 0-" + std::to_string(size - 1) + " not verified";
    // The labels by where they begin: each range names them in the file's order.
    std::vector<const byte_range_label *> labels;
    for (const byte_range_label &l : unverified.labels)
        labels.push_back(&l);
    // Pointers are sorted because the caller's labels are const; labels that begin at the same
    // byte keep their given order.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const byte_range_label *a, const byte_range_label *b) { return a->from < b->from; });
    std::string s = "bytes ";
    for (size_t k = 0; k < unverified.size(); k++) {
        if (k > 0)
            s += ", ";
        const uint64_t from = unverified[k].first, to = unverified[k].second;
        s += std::to_string(from) + "-" + std::to_string(to - 1);
        // The names of the labels over the range, each once.
        std::vector<const char *> names;
        for (const byte_range_label *l : labels) {
            // The labels are sorted by their start, so none after this one can reach into the
            // range.
            if (l->from >= to)
                break;
            // Names are compared by their text, so two labels with the same wording count as one.
            if (from < l->to && std::none_of(names.begin(), names.end(),
                                             [l](const char *n) { return strcmp(n, l->what) == 0; }))
                names.push_back(l->what);
        }
        // One name gives " in A", two " in A and B", three " in A; B and C".
        for (size_t i = 0; i < names.size(); i++)
            s += std::string(i == 0 ? " in " : i + 1 == names.size() ? " and " : "; ") + names[i];
    }
    return s + " not verified";
}

// Keeps the ranges that cover at least one entire cluster, counted from the start of the file.
// With clusters of 4096 and a size of 10000, {1000, 8192} stays because it covers 4096 to 8191,
// while {1000, 8000} goes. A kept range keeps its own start, not the cluster's.
byte_ranges holding_whole_clusters(const byte_ranges &unverified, const uint64_t cluster_size,
                                   const uint64_t size) {
    byte_ranges out;
    // Without a cluster size nothing can be rounded, and the division below would be by zero. Test
    // the result for emptiness before giving it to unverified_text, which takes empty ranges for
    // the whole file.
    if (cluster_size == 0)
        return out;
    for (const auto &u : unverified) {
        const uint64_t to = std::min(u.second, size);
        // The first cluster that begins at or after the range's start.
        const uint64_t first = (u.first + cluster_size - 1) / cluster_size * cluster_size;
        if (first >= to)
            continue;
        // The last cluster ends with the file: at size 10000 the one from 8192 ends at 10000, so
        // {8000, 10000} covers it and is kept.
        const uint64_t cluster_end = first + cluster_size < size ? first + cluster_size : size;
        if (cluster_end <= to)
            out.push_back({u.first, to});
    }
    for (const byte_range_label &l : unverified.labels)
        for (const auto &o : out)
            if (l.from < o.second && o.first < l.to) {
                // A label that touches several kept ranges is copied once, with its own bounds
                // unchanged.
                out.labels.push_back(l);
                break;
            }
    return out;
}

// A null unverified is treated as no ranges, so the text names all bytes of the file. The line is
// a std::string because the list of ranges has no fixed length.
void report_not_checked(const char *path, const uint64_t size, const char *why,
                        const byte_ranges *unverified) {
    const bool with_why = why != nullptr && why[0] != '\0';
    const std::string line = std::string("Not checked whole: ") + (path != nullptr ? path : "") + " (" +
                             (with_why ? why : "no check verified it whole") + ", " +
                             unverified_text(unverified != nullptr ? *unverified : byte_ranges(), size) + ").";
    not_checked_lines++;
    report_line(line.c_str());
}

// The two counters are read one after the other, so a report made meanwhile on another thread may
// show in one and not the other.
not_whole_counts not_whole_reported(void) {
    not_whole_counts c;
    c.not_whole = not_whole_lines.load();
    c.not_checked = not_checked_lines.load();
    return c;
}

// The figures are the caller's own and are not compared with the counters kept here.
void report_not_whole_totals(const uint64_t written, const uint64_t unchecked, const uint64_t failed) {
    char line[256];
    snprintf(line, sizeof(line),
             "Undelete totals: %" PRIu64 " files counted as written, %" PRIu64 " of them not checked whole; %" PRIu64
             " not written whole.",
             written, unchecked, failed);
    log_info("%s\n", line);
    const not_whole_reporter r = reporter.load();
    if (r != nullptr)
        r(line);
}

// There is one reporter at a time: a new one replaces the last, and null leaves the lines to the
// log alone.
void set_not_whole_reporter(not_whole_reporter r) { reporter.store(r); }
