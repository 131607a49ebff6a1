// fat_copy.cpp - the copy of one FAT file: the walk over its clusters (its chain, the free
// clusters after a cleared first cluster as its guess, the clusters in order where a chain
// breaks off), the claims that decide whose a cluster is, and the written file's sink.
#include "browse/fat_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "browse/fat_chain.h"
#include "browse/fat_claims.h"
#include "browse/fat_names.h"
#include "browse/written_refuted.h"
#include "evidence/start_signature.h"
#include "browse/written_checks.h"
#include "core/common.h"
#include "core/log.h"
#include "core/setdate.h"
#include "fs/fat.h"
#include "winapi.h"

using namespace fat_chain;
using namespace fat_names;

namespace {

// What a file not written whole whose bytes after a cluster in use are its guess's says.
const char *const WRITTEN_AS_GUESS = "written as its guess past the clusters in use";
} // namespace

const char *const UNVERIFIED_BY_CHECK = "its whole-file check cannot verify a cluster of it";

namespace {

// One walk over a file's clusters (see walk_clusters).
class cluster_walk {
public:
    cluster_walk(disk_t *disk, const partition_t *partition, const cluster_space &space,
                 const uint32_t first_cluster, const uint64_t size, const char *read_error_format,
                 const walk_rules &rules)
        : disk_(disk), partition_(partition), space_(space), first_(first_cluster), size_(size),
          read_error_format_(read_error_format), rules_(rules) {}

    bool usable(const uint64_t n) const { return n >= 2 && n <= space_.last_cluster; }
    bool in_use(const uint32_t n) const {
        return space_.in_use != nullptr ? space_.in_use(disk_, partition_, space_.volume, n)
                                        : space_.entry(disk_, partition_, space_.volume, n) != 0;
    }
    // A free cluster of a deleted file that an entry made later names as its first: the
    // later file's (walk_rules.owners).
    bool taken_later(const uint32_t n) const {
        if (!rules_.deleted || rules_.owners == nullptr || !rules_.owners->taken_later(n, rules_.self))
            return false;
        log_info("The deleted file at cluster %u ends at cluster %u, the first cluster of an "
                 "entry made later.\n", first_, n);
        return true;
    }
    // Once the claims are decided, they end the in-order read (or the kept chain) and
    // judge the guess; the times judge only the guess of a file the index does not hold.
    bool decided() const { return rules_.owners != nullptr && rules_.owners->decided; }
    // The claims left the file's whole-file check to the bytes written of it.
    bool later() const {
        const claim_verdict *v = decided() ? rules_.verdict : nullptr;
        return v != nullptr && v->whole == claim_verdict::WHOLE_LATER && !v->failed;
    }
    // True when a deleted file's read ends before cluster n, done bytes in; why: the
    // reason (the verdict's where its limit ends the read, otherwise NOT_WHOLE_OWNED).
    bool ends_before(const uint32_t n, const uint64_t done, const bool guessing,
                     not_whole_reason &why) const {
        why = NOT_WHOLE_OWNED;
        if (!rules_.deleted)
            return false;
        if (!decided())
            return taken_later(n);
        // The claims took the guess's clusters too: every first cluster it meets was
        // decided with them, and the verdict's limit counts the guess's bytes where the
        // claim that set it lies past a cluster in use. The times judge only the guess of
        // a file the index does not hold.
        if (rules_.verdict != nullptr && done >= rules_.verdict->limit) {
            why = rules_.verdict->reason;
            return true;
        }
        return guessing && done >= judged_ && !indexed_ && taken_later(n);
    }

    // Reads the first length bytes at offset into data sector by sector, up to the first
    // sector that cannot be read; the bytes read.
    uint32_t readable_prefix(char *data, const uint32_t length, const uint64_t offset) const {
        const uint32_t ss = disk_->sector_size != 0 ? disk_->sector_size : 512;
        uint32_t done = 0;
        while (done < length) {
            const uint32_t step = length - done < ss ? length - done : ss;
            if (disk_->pread(disk_, data + done, step, offset + done) != (int)step)
                break;
            done += step;
        }
        return done;
    }

    // What one pass over the clusters gave.
    struct pass {
        int result = 0;          // as walk_clusters
        bool gap = false;        // ended at a cluster in use after the first one (in order)
        bool read_error = false; // a cluster could not be read (the pass ended before it)
        uint64_t emitted = 0;    // bytes given to sink
        walk_outcome why;        // result 1: why
    };
    // A cluster's bytes in a run read together.
    struct piece_of_run {
        uint32_t cluster;
        uint32_t bytes;
    };

    // Hands on length bytes of data, the pieces of clusters given, to sink; at: the
    // file's bytes before data. With text, a text's bytes are read as text as they go: a
    // cluster after the file's first that does not read as text ends the pass before it
    // (NOT_WHOLE_NOT_TEXT), and a first cluster that does not is another file's bytes,
    // written as read (the rest is then not judged). False when the pass ends here (p
    // tells why).
    bool hand_on(file_piece_sink sink, void *context, const char *data, uint32_t length,
                 const std::vector<piece_of_run> &pieces, const uint64_t at, pass &p,
                 const bool text) const {
        bool cut = false;
        if (text && reads_text_) {
            uint32_t offset = 0;
            for (const piece_of_run &c : pieces) {
                if (!reads_text_)
                    break;
                if (!text_.feed((const unsigned char *)data + offset, c.bytes)) {
                    if (at + offset == 0) {
                        log_info("The first cluster %u of the deleted text does not read as "
                                 "text: it holds another file's bytes.\n", first_);
                        foreign_text_ = true;
                        reads_text_ = false;
                    } else {
                        log_info("The deleted text at cluster %u stops reading as text at "
                                 "cluster %u, %llu bytes in.\n", first_, c.cluster,
                                 (unsigned long long)(at + offset));
                        length = offset;
                        cut = true;
                        break;
                    }
                }
                offset += c.bytes;
            }
        }
        if (length > 0) {
            if (!sink(context, data, length)) {
                p.result = -1;
                return false;
            }
            p.emitted += length;
        }
        if (cut) {
            p.result = 1;
            p.why.reason = NOT_WHOLE_NOT_TEXT;
            p.why.detail = nullptr;
            p.why.verdict = nullptr;
            return false;
        }
        return true;
    }

    // One pass from the first cluster. past_in_use: a deleted file read in order skips the
    // clusters in use and goes on with the next free ones (the guess). The first skip
    // bytes (whole clusters, given by an earlier pass) are neither read nor given again.
    // text: the pass goes to the copy's sink, and a text's clusters are read as text
    // (hand_on); a check's read of the guess judges nothing.
    pass run(file_piece_sink sink, void *context, const bool past_in_use, const uint64_t skip,
             const bool text = false) const {
        pass p;
        auto fail = [&p](const not_whole_reason reason, const char *detail = nullptr) {
            p.result = 1;
            p.why.reason = reason;
            p.why.detail = detail;
        };
        enum { TABLE, FREE, SEQUENTIAL, UNUSED, CHAIN } mode =
            rules_.deleted ? (rules_.chain ? CHAIN : UNUSED)
                           : (rules_.contiguous ? SEQUENTIAL : TABLE);
        // Clusters that follow each other on the disk are read and handed on together, up
        // to RUN bytes at a time; the walk decides its next cluster from the table alone.
        const uint64_t whole = (size_ + space_.cluster_size - 1) / space_.cluster_size *
                               (uint64_t)space_.cluster_size;
        // Only bytes read into it are handed on: it is not zeroed first.
        const size_t buffer_size =
            (size_t)std::max<uint64_t>(space_.cluster_size, std::min<uint64_t>(RUN, whole));
        const std::unique_ptr<char[]> buffer(new char[buffer_size]);
        uint64_t run_at = 0;      // disk offset of the run's first byte
        uint32_t run_length = 0;  // its bytes
        std::vector<piece_of_run> run_pieces;
        // Reads and hands on the run; false when the pass ends (the sink refused it, a
        // text stopped reading as text, or a read failed).
        auto flush = [&]() {
            if (run_length == 0)
                return true;
            uint32_t length = run_length;
            bool unreadable = false;
            if (disk_->pread(disk_, buffer.get(), run_length, run_at) != (int)run_length) {
                // Cluster by cluster, up to the first that cannot be read: the file is given
                // as far as it could be read, to the last sector read in that cluster, and
                // nothing stands for the rest (no zeros that were never the disk's).
                uint32_t offset = 0;
                for (size_t i = 0; i < run_pieces.size(); i++) {
                    const piece_of_run c = run_pieces[i];
                    if (disk_->pread(disk_, buffer.get() + offset, c.bytes, run_at + offset) ==
                        (int)c.bytes) {
                        offset += c.bytes;
                        continue;
                    }
                    log_error(read_error_format_, c.cluster);
                    const uint32_t good = readable_prefix(buffer.get() + offset, c.bytes,
                                                          run_at + offset);
                    run_pieces.resize(i);
                    if (good > 0)
                        run_pieces.push_back({c.cluster, good});
                    length = offset + good;
                    unreadable = true;
                    break;
                }
            }
            run_length = 0;
            bool going = hand_on(sink, context, buffer.get(), length, run_pieces,
                                 skip + p.emitted, p, text);
            run_pieces.clear();
            if (going && unreadable) {
                p.read_error = true;
                fail(NOT_WHOLE_READ_ERROR);
                going = false;
            }
            return going;
        };
        // Every way out of the walk below hands on what it has read first.
        auto out = [&]() {
            flush();
            return p;
        };
        uint32_t cluster = first_;
        uint64_t done = 0;
        cluster_set seen;
        seen.mark(cluster);
        while (true) {
            const uint64_t remaining = size_ - done;
            const uint32_t piece =
                remaining < space_.cluster_size ? (uint32_t)remaining : space_.cluster_size;
            if (done >= skip) {
                const uint64_t at = space_.offset(space_.volume, cluster);
                // An image cut short: the bytes before its end are all there is, nothing
                // is made up for the rest.
                uint32_t readable = piece;
                if (disk_->disk_size != 0 && at + piece > disk_->disk_size)
                    readable = at >= disk_->disk_size ? 0 : (uint32_t)(disk_->disk_size - at);
                if (readable < piece) {
                    if (!flush())
                        return p;
                    log_error(read_error_format_, cluster);
                    uint32_t good = readable;
                    if (readable > 0 &&
                        disk_->pread(disk_, buffer.get(), readable, at) != (int)readable)
                        good = readable_prefix(buffer.get(), readable, at);
                    if (good > 0 && !hand_on(sink, context, buffer.get(), good,
                                             {{cluster, good}}, skip + p.emitted, p, text))
                        return p;
                    if (good < readable) {
                        p.read_error = true;
                        fail(NOT_WHOLE_READ_ERROR);
                    } else {
                        fail(NOT_WHOLE_OTHER, "the disk ends inside it");
                    }
                    return p;
                }
                if (run_length > 0 &&
                    (at != run_at + run_length || run_length + piece > buffer_size))
                    if (!flush())
                        return p;
                if (run_length == 0)
                    run_at = at;
                run_length += piece;
                run_pieces.push_back({cluster, piece});
            }
            done += piece;
            if (done == size_)
                return out();
            uint64_t next = 0;
            if (mode == TABLE) {
                const uint32_t entry = space_.entry(disk_, partition_, space_.volume, cluster);
                if (usable(entry))
                    next = entry;
                else if (entry == 0 && cluster == first_)
                    mode = FREE;
                else
                    mode = SEQUENTIAL;
            } else if (mode == CHAIN) {
                // A kept chain that breaks off (an end, a cleared or bad entry) before the
                // size is reached leaves the rest unknown.
                next = space_.entry(disk_, partition_, space_.volume, cluster);
                if (!usable(next)) {
                    fail(NOT_WHOLE_OTHER, "its chain ends before its size");
                    return out();
                }
                if (in_use((uint32_t)next)) {
                    fail(NOT_WHOLE_IN_USE);
                    return out();
                }
            }
            if (mode == FREE) {
                // The last cluster of the volume is taken without looking at its entry.
                next = (uint64_t)cluster + 1;
                while (next < space_.last_cluster &&
                       space_.entry(disk_, partition_, space_.volume, (uint32_t)next) != 0)
                    next++;
            } else if (mode == SEQUENTIAL || mode == UNUSED) {
                next = (uint64_t)cluster + 1;
            }
            // What another file took ends a deleted file: the clusters after it are no more
            // likely to be this file's than any other's, unless the guess is asked for.
            if (mode == UNUSED) {
                if (past_in_use)
                    while (usable(next) && in_use((uint32_t)next))
                        next++;
                else if (usable(next) && in_use((uint32_t)next)) {
                    p.gap = true;
                    fail(NOT_WHOLE_IN_USE);
                    return out();
                }
            }
            if (!usable(next)) {
                fail(NOT_WHOLE_OTHER, "the volume ends inside it");
                return out();
            }
            not_whole_reason why = NOT_WHOLE_OWNED;
            if (ends_before((uint32_t)next, done, past_in_use, why)) {
                fail(why);
                p.why.verdict = rules_.verdict;
                return out();
            }
            // A chain that comes back to a cluster read already loops: nothing after that
            // point is known to be this file's, and the size (exFAT's is 64-bit) would keep
            // it going round. So no walk reads a cluster twice, nor more clusters than the
            // volume has.
            if (!seen.mark((uint32_t)next)) {
                log_error("The chain of the file at cluster %u comes back to cluster %u.\n",
                          first_, (uint32_t)next);
                fail(NOT_WHOLE_LOOP);
                return out();
            }
            cluster = (uint32_t)next;
        }
    }

    // The guess as a candidate for the check: every byte of the file, the clusters in use
    // skipped.
    static bool guess_source(void *source_context, file_piece_sink sink, void *sink_context) {
        const cluster_walk *w = (const cluster_walk *)source_context;
        const pass p = w->run(sink, sink_context, true, 0);
        return p.result == 0 && p.emitted == w->size_;
    }

    int walk(file_piece_sink sink, void *context) const {
        if (rules_.guess_only) {
            const pass p = run(sink, context, true, 0);
            why_ = p.why;
            return p.result == 0 && p.emitted != size_ ? 1 : p.result;
        }
        int result = walk_once(sink, context);
        if (result >= 0 && (foreign_start_ || foreign_text_)) {
            // What was read is written, but its first bytes are another file's.
            why_.reason = NOT_WHOLE_FOREIGN_START;
            why_.detail = nullptr;
            why_.verdict = nullptr;
            result = 1;
        } else if (result == 0 && rules_.verdict != nullptr && rules_.verdict->failed &&
                   decided()) {
            // Every byte was read, but a claim that content did not decide stands, or the
            // file's whole-file check refused it.
            why_.reason = rules_.verdict->reason;
            why_.verdict = rules_.verdict;
            result = 1;
        } else if (result == 0 && later()) {
            // Every byte was read; the check of the written bytes decides whether it counts.
            why_.check_written = true;
            why_.written_check = rules_.guess;
            why_.written_detail = guessed_ ? WRITTEN_AS_GUESS : nullptr;
        }
        if (result == 0 && rules_.deleted && !why_.check_written) {
            // Nothing stood against it: whether anything verified it whole.
            const claim_verdict *v = decided() ? rules_.verdict : nullptr;
            const bool vouched = verified_ || (v != nullptr && v->whole == claim_verdict::WHOLE_VOUCHED);
            const bool text = reads_text_ && text_.reads();
            if (!vouched && !text)
                why_.unchecked = evidence_ == EVIDENCE_WHOLE ? "its whole-file check was not run"
                                                            : "its kind has no whole-file check";
            // Its check vouched, but not for clusters it could not verify.
            if (v != nullptr && v->whole == claim_verdict::WHOLE_VOUCHED && !v->unverified.empty()) {
                why_.unchecked = UNVERIFIED_BY_CHECK;
                why_.unverified = v->unverified;
            }
        }
        why_.cluster_size = space_.cluster_size;
        // A file not written whole whose bytes after a cluster in use came from its guess
        // says so (the unvouched reason says it already).
        if (result == 1 && guessed_ && why_.detail == nullptr &&
            why_.reason != NOT_WHOLE_UNVOUCHED && why_.reason != NOT_WHOLE_OTHER)
            why_.detail = WRITTEN_AS_GUESS;
        return result;
    }

    int walk_once(file_piece_sink sink, void *context) const {
        if (size_ == 0)
            return 0;
        if (!usable(first_)) {
            why_.reason = NOT_WHOLE_OTHER;
            why_.detail = "its first cluster is outside the volume";
            return 1;
        }
        // A deleted file's first cluster in use belongs to another file now: its table
        // entry is that file's chain, and nothing of the deleted file is left to read.
        if (rules_.deleted && in_use(first_)) {
            why_.reason = NOT_WHOLE_IN_USE;
            return 1;
        }
        // Nor when its first cluster is shown to be another entry's, or when a file made
        // later began at it.
        not_whole_reason gone = NOT_WHOLE_OWNED;
        if (rules_.deleted && ends_before(first_, 0, false, gone)) {
            why_.reason = gone;
            why_.verdict = rules_.verdict;
            return 1;
        }
        const file_evidence evidence =
            rules_.deleted && rules_.start_name != nullptr ? evidence_of(rules_.start_name)
                                                           : EVIDENCE_NONE;
        reads_text_ = evidence == EVIDENCE_TEXT;
        evidence_ = evidence;
        foreign_start_ = rules_.deleted && rules_.start_name != nullptr && foreign_start();
        indexed_ = decided() && rules_.owners->find(rules_.self) != UINT32_MAX;
        const pass first = run(sink, context, false, 0, true);
        why_ = first.why;
        // A file stored contiguous lay in one row: a cluster in use inside it was taken
        // after its deletion, and skipping it could only shift the file's bytes. A file
        // whose first cluster holds another file's bytes is written as read. Without a
        // check installed no guess is wanted.
        if (!first.gap || first.read_error || rules_.guess.check == nullptr ||
            rules_.contiguous || foreign_start_ || foreign_text_)
            return first.result;
        // The bytes before the gap stay as they were given, and the guess goes on after
        // them to the file's size: a file whose guess nothing vouches for is written as its
        // guess reads too (no byte of it is lost, and its copy holds at least what the
        // read up to the gap gave), counted as failed. Only a guess that the file's kind
        // accepts whole at exactly its size counts as written.
        judged_ = first.emitted;
        const claim_verdict *v = decided() ? rules_.verdict : nullptr;
        bool vouched = false;
        not_whole_reason unvouched = NOT_WHOLE_UNVOUCHED;
        if (v != nullptr && v->failed) {
            // Counted as failed whatever a check says (a claim stands, or the check refused
            // the file): the verdict tells why, and nothing is asked.
        } else if (v != nullptr && v->whole == claim_verdict::WHOLE_VOUCHED && v->guessed) {
            vouched = true; // the claims asked the check for this very guess
        } else if (later()) {
            vouched = true; // walk() leaves it to the check of the written guess
        } else if (v != nullptr && v->whole == claim_verdict::WHOLE_REFUSED) {
            unvouched = NOT_WHOLE_NOT_ITS_KIND;
        } else if (evidence == EVIDENCE_TEXT) {
            // No whole-file check reads a text: its guess is read as text, unvouched.
        } else {
            vouched = rules_.guess.check(rules_.guess.context, size_, guess_source, (void *)this);
            log_info("The guess past the clusters in use of the deleted file at cluster %u is "
                     "%s.\n", first_, vouched ? "accepted" : "refused");
            // Refused by the check of the file's own kind, or by checks that do not know
            // its kind.
            if (!vouched && evidence == EVIDENCE_WHOLE)
                unvouched = NOT_WHOLE_NOT_ITS_KIND;
        }
        guessed_ = true;
        verified_ = vouched && !later();
        const pass rest = run(sink, context, true, first.emitted, true);
        if (rest.result < 0)
            return -1;
        if (rest.result == 1) {
            why_ = rest.why;
            return 1;
        }
        if (first.emitted + rest.emitted != size_) {
            why_.reason = NOT_WHOLE_OTHER;
            why_.detail = "not all of it could be read";
            return 1;
        }
        if (vouched || (v != nullptr && v->failed))
            return 0; // walk() counts a failed verdict
        why_.reason = unvouched;
        why_.detail = nullptr;
        why_.verdict = nullptr;
        return 1;
    }

    const walk_outcome &why() const { return why_; }

private:
    // True when the first cluster does not begin as every file of the name's format does.
    bool foreign_start() const {
        const signed char seen = seen_start();
        if (seen >= 0) {
            if (seen == 1)
                log_info("The deleted file at cluster %u does not begin as its name's format does.\n",
                         first_);
            return seen == 1;
        }
        unsigned char head[512];
        const uint32_t length =
            space_.cluster_size < sizeof(head) ? space_.cluster_size : (uint32_t)sizeof(head);
        if (size_ < START_SIGNATURE_MIN || !start_signature_known(rules_.start_name) ||
            disk_->pread(disk_, head, length, space_.offset(space_.volume, first_)) != (int)length)
            return false;
        if (start_signature_of(rules_.start_name, head, length, size_) != START_ABSENT)
            return false;
        log_info("The deleted file at cluster %u does not begin as its name's format does.\n",
                 first_);
        return true;
    }

    // What the claims' pass saw of the first cluster (first_cluster_index.foreign_starts).
    signed char seen_start() const {
        if (!decided())
            return -1;
        const uint32_t entry = rules_.owners->find(rules_.self);
        return entry < rules_.owners->foreign_starts.size() ? rules_.owners->foreign_starts[entry] : -1;
    }

    disk_t *disk_;
    const partition_t *partition_;
    const cluster_space &space_;
    const uint32_t first_;
    const uint64_t size_;
    const char *read_error_format_;
    const walk_rules &rules_;
    mutable uint64_t judged_ = 0;   // bytes of the in-order read that the claims judged
    mutable bool foreign_start_ = false; // the first cluster begins as another kind of file
    mutable bool indexed_ = false;       // the claims judged this file's read and guess
    mutable bool guessed_ = false;       // the bytes after the gap are the guess's
    mutable bool verified_ = false;      // a check vouched for the guess
    mutable file_evidence evidence_ = EVIDENCE_NONE; // the evidence of the name's kind
    // A text (EVIDENCE_TEXT): its clusters are read as text as they go to the sink, while
    // reads_text_; foreign_text_: its first cluster did not read as text.
    mutable text_reader text_;
    mutable bool reads_text_ = false;
    mutable bool foreign_text_ = false;
    static const uint32_t RUN = 256 * 1024; // the most read and handed on at a time
    mutable walk_outcome why_;
};

} // namespace

int walk_clusters(disk_t *disk, const partition_t *partition, const cluster_space &space,
                  const uint32_t first_cluster, const uint64_t size, file_piece_sink sink,
                  void *context, const char *read_error_format, const walk_rules &rules) {
    const cluster_walk w(disk, partition, space, first_cluster, size, read_error_format, rules);
    const int result = w.walk(sink, context);
    if (rules.outcome != nullptr) {
        *rules.outcome = w.why();
        if (result < 0) {
            rules.outcome->reason = NOT_WHOLE_TARGET_FULL;
            rules.outcome->detail = nullptr;
        }
    }
    return result;
}

namespace {

uint64_t fat_space_offset(const void *volume, const uint32_t n) {
    return fat_cluster_offset(*(const fat_geometry *)volume, n);
}

uint32_t fat_space_entry(disk_t *disk, const partition_t *partition, const void *volume,
                         const uint32_t n) {
    return next_in_table(disk, partition, *(const fat_geometry *)volume, n);
}

} // namespace

namespace {

// Past the index's bounds, any deleted file's read may meet an entry it could not hold: as
// a claim that nothing decides, it is written as read and counts as failed.
const claim_verdict UNINDEXED_VERDICT = {UINT64_MAX, true, NOT_WHOLE_UNINDEXED, UINT32_MAX, 1};

} // namespace

void claim_rules(walk_rules &rules, const first_cluster_index *owners, const file_info_t *file) {
    rules.owners = owners;
    rules.self = cluster_owner_of(file);
    rules.verdict = nullptr;
    rules.start_name = (file->status & FILE_STATUS_DELETED) != 0 ? file->name : nullptr;
    if (owners == nullptr || !owners->decided || (file->status & FILE_STATUS_DELETED) == 0)
        return;
    rules.verdict = owners->verdict_of(rules.self);
    if (!owners->complete && (rules.verdict == nullptr || !rules.verdict->failed))
        rules.verdict = &UNINDEXED_VERDICT;
}

int fat_walk_file(disk_t *disk, const partition_t *partition, const fat_geometry &g,
                  const uint32_t first_cluster, const uint32_t size, file_piece_sink sink,
                  void *context, const bool deleted, const candidate_check &guess,
                  const first_cluster_index *owners, const file_info_t *file,
                  walk_outcome *outcome) {
    const cluster_space space = fat_cluster_space(g);
    walk_rules rules;
    rules.deleted = deleted;
    rules.guess = guess;
    rules.outcome = outcome;
    if (file != nullptr)
        claim_rules(rules, owners, file);
    return walk_clusters(disk, partition, space, first_cluster, size, sink, context,
                         "fat_copy: Can't read cluster %u.\n", rules);
}

cluster_space fat_cluster_space(const fat_geometry &g) {
    return {g.cluster_size, g.cluster_count + 1, &g, fat_space_offset, fat_space_entry, nullptr};
}

namespace {

// A FAT folder's first cluster begins with its "." entry, which names that cluster.
bool fat_reads_as_folder(const claim_volume &v, const uint32_t n) {
    const fat_geometry &g = *(const fat_geometry *)v.reader;
    if (g.cluster_size < 64)
        return false;
    std::vector<unsigned char> head(g.sector_size >= 64 ? g.sector_size : 64);
    if (v.disk->pread(v.disk, head.data(), (unsigned int)head.size(), fat_cluster_offset(g, n)) !=
        (int)head.size())
        return false;
    const struct msdos_dir_entry *dot = (const struct msdos_dir_entry *)head.data();
    if (memcmp(head.data(), ".          ", 11) != 0 || (dot->attr & ATTR_DIR) == 0 ||
        !starts_like_subdirectory(head.data(), g.cluster_size))
        return false;
    const uint32_t named = g.kind == UP_FAT32 ? fat_get_cluster_from_entry(dot) & 0x0FFFFFFF
                                              : dot->start;
    return named == n;
}

} // namespace

bool fat_decide_claims(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                       first_cluster_index &index, bool (*stop)()) {
    const struct fat_dir_struct *ls = (const struct fat_dir_struct *)dir_data->private_dir_data;
    fat_geometry g;
    if (ls == nullptr || !fat_geometry_of(disk, partition, ls->boot_sector, g))
        return true;
    claim_volume v;
    v.disk = disk;
    v.partition = partition;
    v.space = fat_cluster_space(g);
    v.reads_as_folder = fat_reads_as_folder;
    v.reader = &g;
    v.check = ls->guess;
    v.stop = stop;
    return decide_claims(index, v);
}

void fat_dir_set_candidate_check(dir_data_t *dir_data, const candidate_check &check) {
    struct fat_dir_struct *ls = (struct fat_dir_struct *)dir_data->private_dir_data;
    if (ls != nullptr)
        ls->guess = check;
}

void fat_dir_set_first_cluster_index(dir_data_t *dir_data, first_cluster_index *index) {
    struct fat_dir_struct *ls = (struct fat_dir_struct *)dir_data->private_dir_data;
    if (ls == nullptr) {
        delete index;
        return;
    }
    delete ls->owners;
    ls->owners = index;
}

bool write_to_stream(void *context, const char *data, const uint32_t length) {
    stream_sink *s = (stream_sink *)context;
    if (fwrite(data, 1, length, s->stream) != length) {
        log_error(s->error_format, strerror(errno));
        return false;
    }
    return true;
}

namespace {

bool open_local_file(local_file_sink &s) {
    if (s.stream != nullptr)
        return true;
    if (s.local != nullptr)
        return false; // tried already
    s.stream = fopen_local(&s.local, s.dir_data->local_dir, s.dir_data->current_directory);
    if (s.stream == nullptr) {
        log_critical("Can't create file %s: %s\n", s.local,
                     *local_refusal() != '\0' ? local_refusal() : strerror(errno));
        return false;
    }
    return true;
}

} // namespace

bool write_to_local_file(void *context, const char *data, const uint32_t length) {
    local_file_sink *s = (local_file_sink *)context;
    if (!open_local_file(*s))
        return false;
    if (fwrite(data, 1, length, s->stream) != length) {
        log_error(s->error_format, strerror(errno));
        return false;
    }
    s->written += length;
    return true;
}

std::string local_to_utf8(const char *local) {
    std::string out;
    if (local == nullptr)
        return out;
    if (!iconv_text("UTF-8", "GB18030", local, strlen(local), out))
        out = local;
    return out;
}

void report_not_whole_copy(const std::string &path, const uint64_t written, const uint64_t size,
                           const walk_outcome *why, const first_cluster_index *index) {
    not_whole_reason reason = why != nullptr ? why->reason : NOT_WHOLE_OTHER;
    const char *detail = why != nullptr ? why->detail : nullptr;
    std::string other;
    if (why != nullptr && why->verdict != nullptr && index != nullptr &&
        why->verdict->other != UINT32_MAX)
        other = index->path_of(why->verdict->other);
    const bool names_other = reason == NOT_WHOLE_OWNED || reason == NOT_WHOLE_UNDECIDED ||
                             reason == NOT_WHOLE_UNVERIFIED_OWNED || reason == NOT_WHOLE_UNVERIFIED_UNDECIDED;
    if (names_other && other.empty())
        other = "an entry of the volume";
    if (reason == NOT_WHOLE_OTHER && detail == nullptr)
        detail = "not all of it could be read";
    report_not_whole(path.c_str(), written, size, reason, names_other ? other.c_str() : nullptr, detail);
}

namespace {

// The checks that this thread's copies hand their written files to (fat_copy_check_later).
thread_local written_checks *later_checks = nullptr;

} // namespace

void fat_copy_check_later(written_checks *checks) { later_checks = checks; }

int finish_local_file(local_file_sink &sink, const file_info_t *file, const uint64_t size,
                      int walk, const walk_outcome *why, const first_cluster_index *index) {
    walk_outcome outcome = why != nullptr ? *why : walk_outcome();
    if (walk < 0) {
        outcome.reason = NOT_WHOLE_TARGET_FULL;
        outcome.detail = nullptr;
    }
    if (size == 0 && walk == 0 && !open_local_file(sink)) {
        walk = -1;
        outcome.reason = NOT_WHOLE_TARGET_FULL;
        outcome.detail = nullptr;
    }
    // A file that could not be made at all under the target was not refused by a full one.
    if (walk < 0 && sink.stream == nullptr && sink.local != nullptr && sink.written == 0) {
        outcome.reason = NOT_WHOLE_OTHER;
        outcome.detail = *local_refusal() != '\0' ? local_refusal()
                                                   : "it could not be created under the target";
    }
    bool removed = sink.local == nullptr;
    if (sink.stream != nullptr) {
        bool empty = false;
        uint64_t held = sink.written;
        if (fclose_local(sink.stream, &empty, &held) != 0 && walk == 0) {
            walk = -1;
            outcome.reason = NOT_WHOLE_TARGET_FULL;
            outcome.detail = nullptr;
        }
        // A full target: what the file holds, whatever the writes before took.
        if (walk < 0)
            sink.written = held;
        sink.stream = nullptr;
        // A file of which not a byte reached the target (its first write failed: the
        // target is full) holds nothing of the original: it is removed, not left empty.
        if (walk != 0 && size > 0 && empty) {
            if (unlink_local(sink.dir_data->local_dir, sink.local) != 0)
                log_error("Can't remove the empty file %s: %s\n", sink.local, strerror(errno));
            removed = true;
        } else {
            set_date_local(sink.dir_data->local_dir, sink.local, file->mv_atime, file->mv_mtime);
        }
    } else {
        removed = true;
    }
    // A deleted file whose own structure ends before its size, or whose own clock says it
    // was made after its entry, holds another file of its kind.
    std::string against;
    if (walk == 0 && !removed && size > 0 && (file->status & FILE_STATUS_DELETED) != 0 &&
        written_file_refuted(file->name, sink.dir_data->local_dir, sink.local, size, file->mv_mtime,
                             &outcome.reason, &against)) {
        walk = 1;
        outcome.detail = against.c_str();
        outcome.verdict = nullptr;
    }
    // Every byte was written: what was written is asked whether it is one whole file of
    // its kind, now or by the checks installed for later.
    if (walk == 0 && outcome.check_written && !removed && size > 0) {
        const std::string root = sink.dir_data->local_dir != nullptr ? sink.dir_data->local_dir : "";
        if (later_checks != nullptr) {
            later_checks->ask(root, sink.local, sink.written, local_to_utf8(sink.local), size,
                              outcome.written_detail, outcome.cluster_size);
            free(sink.local);
            sink.local = nullptr;
            return 1;
        }
        byte_ranges unverified;
        if (!check_written_file(outcome.written_check, root, sink.local, sink.written, size, &unverified)) {
            walk = 1;
            outcome.reason = NOT_WHOLE_NOT_ITS_KIND;
            outcome.detail = outcome.written_detail;
            outcome.verdict = nullptr;
        } else {
            outcome.unverified = holding_whole_clusters(unverified, outcome.cluster_size, size);
            if (!outcome.unverified.empty())
                outcome.unchecked = UNVERIFIED_BY_CHECK;
        }
    }
    // One line for each file not written whole: its path under the target, or on the
    // volume when nothing of it was written.
    if (walk != 0) {
        std::string path;
        if (!removed) {
            path = local_to_utf8(sink.local);
        } else {
            const uint32_t entry = index != nullptr ? index->find(cluster_owner_of(file)) : UINT32_MAX;
            path = entry != UINT32_MAX ? index->path_of(entry)
                                       : local_to_utf8(sink.dir_data->current_directory);
        }
        report_not_whole_copy(path, removed ? 0 : sink.written, size, &outcome, index);
    } else if (outcome.unchecked != nullptr && !removed) {
        report_not_checked(local_to_utf8(sink.local).c_str(), size, outcome.unchecked, &outcome.unverified);
    }
    free(sink.local);
    sink.local = nullptr;
    // A file that could not be read or written whole counts as failed; what was written of
    // it stays.
    return walk == 0 ? 0 : -1;
}

int fat_copy(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
             const file_info_t *file) {
    const struct fat_dir_struct *ls = (const struct fat_dir_struct *)dir_data->private_dir_data;
    fat_geometry g;
    const uint32_t size = (uint32_t)file->st_size;
    local_file_sink sink = {dir_data, "fat_copy: failed to write data %s\n", nullptr, nullptr};
    walk_outcome why;
    int result = 1;
    if (fat_geometry_of(disk, partition, ls->boot_sector, g)) {
        log_trace("fat_copy dst=%s%s first_cluster=%u (%llu) size=%lu\n",
                  dir_data->local_dir != nullptr ? dir_data->local_dir : "",
                  dir_data->current_directory, file->st_ino,
                  (unsigned long long)(file->st_ino >= 2 ? (fat_cluster_offset(g, file->st_ino) - g.part_offset) / g.sector_size : 0),
                  (unsigned long)size);
        result = fat_walk_file(disk, partition, g, file->st_ino, size, write_to_local_file, &sink,
                               (file->status & FILE_STATUS_DELETED) != 0, ls->guess, ls->owners,
                               file, &why);
    } else if (size == 0) {
        result = 0;
    } else {
        why.detail = "the volume's geometry cannot be read";
    }
    return finish_local_file(sink, file, size, result, &why, ls->owners);
}
