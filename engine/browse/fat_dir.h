// fat_dir.h - the FAT12/16/32 directory reader: live and deleted entries with their long
// names, and the copy of one file (following the allocation table, the free clusters
// after a cleared first cluster, or the clusters in order where a chain breaks off).
//
// Cluster numbers are trusted only within the volume: data clusters run from 2 to
// cluster count + 1, and every walk stops at the end of the volume.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "browse/dir.h"
#include "core/not_whole.h"
#include "fs/fat_common.h"

// Receives the pieces of a file in order; false stops the walk as a failure.
typedef bool (*file_piece_sink)(void *context, const char *data, const uint32_t length);

// The pieces of a guessed file for a check: a source hands the bytes of the guess to sink
// in order, and answers true when every byte could be read and was accepted.
typedef bool (*candidate_source)(void *source_context, file_piece_sink sink, void *sink_context);
// Answers true when the size bytes that source gives are one whole file, as its format's
// recogniser tells. The directory readers do not know the formats: the layer above hands
// them a check.
typedef bool (*candidate_check_fn)(void *context, const uint64_t size, candidate_source source,
                                   void *source_context);
// Called with true before a run of checks and with false after it, so that what every
// check of the run needs is made once.
typedef void (*candidate_batch_fn)(void *context, const bool begin);
// Answers count checks at once (results[i]: sizes[i] bytes from sources[i] with
// source_contexts[i]), as the check answers each; the sources are read on the caller's
// thread.
typedef void (*candidate_many_fn)(void *context, const size_t count, const uint64_t *sizes,
                                  const candidate_source *sources, void *const *source_contexts,
                                  bool *results);
// As candidate_many_fn, with answers[i] 1 when the check vouches, 0 when it refuses, and -1
// when it could not be run (no temporary copy could be made or held).
typedef void (*candidate_answers_fn)(void *context, const size_t count, const uint64_t *sizes,
                                     const candidate_source *sources, void *const *source_contexts,
                                     signed char *answers);
// Answers as the check does for the size bytes of a file already written and open as fd
// (read from its start, never written or moved).
typedef bool (*candidate_file_fn)(void *context, const uint64_t size, const int fd);
// Answers count written files at once (results[i]: sizes[i] bytes of fds[i]), as the check
// answers each.
typedef void (*candidate_files_fn)(void *context, const size_t count, const uint64_t *sizes,
                                   const int *fds, bool *results);
// As candidate_answers_fn, and unverified[i] (emptied first): for an answer of 1, the byte
// ranges of the file that its check accepted without reading them as its format's (a maker
// note, a comment, text), for which its answer vouches not.
typedef void (*candidate_covered_fn)(void *context, const size_t count, const uint64_t *sizes,
                                     const candidate_source *sources, void *const *source_contexts,
                                     signed char *answers, byte_ranges *unverified);
// As candidate_files_fn, with unverified as candidate_covered_fn's.
typedef void (*candidate_files_covered_fn)(void *context, const size_t count, const uint64_t *sizes,
                                           const int *fds, bool *results, byte_ranges *unverified);
// What the check meets first in a file already written and open as fd (size bytes) that it
// refused: its words into out (n bytes, NUL-ended); their length, 0 when it says nothing.
typedef size_t (*candidate_reason_fn)(void *context, const uint64_t size, const int fd, char *out,
                                      const size_t n);
struct candidate_check {
    candidate_check_fn check = nullptr; // none: no guess is tried
    void *context = nullptr;
    candidate_batch_fn batch = nullptr; // may be NULL
    candidate_many_fn many = nullptr;   // may be NULL: check, one at a time
    candidate_file_fn file = nullptr;   // may be NULL: check, the file as its source
    candidate_files_fn files = nullptr; // may be NULL: file (or check), one at a time
    candidate_answers_fn answers = nullptr; // may be NULL: many, a check that cannot run refuses
    // May be NULL: answers (or files), every byte of a vouched file taken as verified.
    candidate_covered_fn covered = nullptr;
    candidate_files_covered_fn files_covered = nullptr;
    candidate_reason_fn reason = nullptr; // may be NULL: a refusal is named without its words
};

// A directory entry's date and time as a count of 10 ms steps that orders the entries of
// a volume: time and date in the DOS layout, hundredths the entry's 10 ms field (0 to 199
// on top of the 2-second time), utc_offset exFAT's offset byte (bit 7 set: the low 7 bits
// are a signed count of 15 minutes east of UTC; otherwise local time), 0 where the format
// has none. 0 (unset) for a date of 0 or a date or time no calendar has.
uint64_t entry_stamp(const uint16_t time, const uint16_t date, const unsigned int hundredths,
                     const unsigned int utc_offset);

// One directory entry of a volume, as the first cluster it names.
struct cluster_owner {
    uint32_t cluster = 0;
    uint64_t made = 0;    // file_info_t.made_stamp
    uint64_t written = 0; // file_info_t.written_stamp
    uint64_t size = 0;
    uint64_t name = 0;    // a hash of the name: tells an entry from another of the same times
    uint32_t entry = 0;   // its place in first_cluster_index.entries (not part of what it is)
};
cluster_owner cluster_owner_of(const file_info_t *file);

// What the claims on one deleted file's clusters decided for it (decide_claims in
// fat_claims.h). A claim: another entry's first cluster inside the file's read (its
// clusters in order while free, or along its kept chain), or another entry with the same
// first cluster.
struct claim_verdict {
    // The bytes of the read that are the file's to write: the read ends before the first
    // cluster that another entry is shown to own (or, where content does not decide, that
    // an entry made later by both creation stamps names); 0: nothing of it.
    uint64_t limit = UINT64_MAX;
    // Counted as failed: a claim that was not decided for it by content stands.
    bool failed = false;
    not_whole_reason reason = NOT_WHOLE_OTHER;
    uint32_t other = UINT32_MAX;   // the other entry (first_cluster_index.entries), if any
    unsigned int weight = 0;       // how much the reason tells (the strongest is kept)
    // What the vouching whole-file check said of the file's read as its copy takes it (the
    // read in order, or its guess past the clusters in use when the read in order meets a
    // cluster in use: guessed), for a file whose name's format has one (EVIDENCE_WHOLE,
    // start_signature.h). The copy takes a vouched guess without asking again.
    // WHOLE_LATER: not asked before the copy, since no other entry's verdict turns on it:
    // the file is written as read, and counts as written once the check vouches for the
    // written file (walk_outcome.check_written).
    enum whole_answer { WHOLE_UNASKED, WHOLE_VOUCHED, WHOLE_REFUSED, WHOLE_LATER };
    whole_answer whole = WHOLE_UNASKED;
    bool guessed = false;
    // WHOLE_VOUCHED: the ranges of the read that hold a whole cluster its check accepted
    // without verifying it (candidate_covered_fn); nothing decided by content stood against
    // them, and the file is named on a "Not checked whole" line when it counts.
    byte_ranges unverified = {};
};

// The first clusters that the directory entries of one volume name (files and folders,
// live and deleted), with when each entry was made. A deleted file's clusters are free
// again, and the ones that a later file took hold that file's bytes; the only cluster that
// a later entry names for certain is its first. Built once per volume by the layer above
// from a walk of every folder, and handed to the reader's state.
struct first_cluster_index {
    // Where each entry added stands, and what it is.
    struct entry_info {
        uint32_t folder = 0;      // in folders
        std::string name;         // UTF-8, as listed
        bool is_folder = false;
        bool deleted = false;
        bool contiguous = false;  // exFAT's NoFatChain
    };
    std::vector<cluster_owner> owners; // by cluster once sealed
    std::vector<entry_info> entries;   // in the order added
    std::vector<std::string> folders = {""}; // the folders' paths on the volume ("" the root)
    // False when the walk stopped at one of its bounds: entries of the volume are missing.
    bool complete = true;
    // True once decide_claims ran: the verdicts, not the times, end a deleted file's read.
    bool decided = false;
    std::unordered_map<uint32_t, claim_verdict> verdicts; // by entry
    // What the claims' pass saw of each deleted file's first cluster, as the copy looks at
    // it (walk_rules.start_name), by entry: 1 when it does not begin as every file of the
    // name's format does, 0 when it may, -1 (or no element) when it was not looked at. The
    // copy takes it from here, so that it runs no header check of its own.
    std::vector<signed char> foreign_starts;

    // Entries with a first cluster below 2 are left out. folder: the folder it was listed
    // in (add_folder), 0 the root.
    void add(const file_info_t *file, const uint32_t folder = 0);
    uint32_t add_folder(const std::string &path);
    // Sorts, and keeps one of the same entry read twice (a folder reached twice).
    void seal();
    // True when cluster n is the first cluster of an entry other than self that was not
    // made before self: made later (the later creation stamp; where the two are equal or
    // unset, the later write stamp), or at the same times. An entry made before self does
    // not take n from it, since self may have been written over that entry's clusters.
    bool taken_later(const uint32_t n, const cluster_owner &self) const;
    // The entry of the index that self is (the same cluster, times, size and name), or
    // UINT32_MAX.
    uint32_t find(const cluster_owner &self) const;
    // The entry's path on the volume ("/DCIM/a.jpg").
    std::string path_of(const uint32_t entry) const;
    // What the claims decided for the deleted file self, or NULL when no claim stands on
    // its clusters (or none were looked for).
    const claim_verdict *verdict_of(const cluster_owner &self) const;
};

// The reader's private state.
struct fat_dir_struct {
    struct fat_boot_sector *boot_sector; // owned, 512 bytes
    candidate_check guess;               // for deleted files cut by a cluster in use
    first_cluster_index *owners;         // owned; NULL: no cluster is known as another's
};

// The geometry of a FAT volume, computed once from its boot sector.
struct fat_geometry {
    upart_type_t kind;         // UP_FAT12, UP_FAT16 or UP_FAT32
    uint32_t sector_size;      // of the boot sector (cluster positions)
    uint32_t disk_sector_size; // of the disk (the fixed root directory)
    uint32_t sectors_per_cluster;
    uint32_t cluster_size;     // bytes
    uint32_t reserved;
    uint32_t fats;
    uint64_t fat_length;       // sectors
    uint64_t root_dir_sectors; // of the disk's size
    uint64_t data_start;       // sectors
    uint32_t cluster_count;    // data clusters 2 .. cluster_count + 1
    uint32_t root_cluster;     // FAT32
    uint64_t part_offset;
};

dir_partition_t dir_partition_fat_init(disk_t *disk, const partition_t *partition,
                                       dir_data_t *dir_data, const int verbose);
int fat_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
            const unsigned long int first_cluster, struct mv_list_head *list);
int fat_copy(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
             const file_info_t *file);
void dir_partition_fat_close(dir_data_t *dir_data);
// 1 when first_cluster names a directory that fat_dir lists: 0 for the root, otherwise a
// cluster of the volume that begins with the "." and ".." entries of a subdirectory.
int fat_is_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
               const unsigned long int first_cluster);
// 1 when the first copy of the allocation table can be read from its first sector to its
// last (a volume cut short inside it cannot).
int fat_table_readable(disk_t *disk, const partition_t *partition, dir_data_t *dir_data);
// Appends the entries of size bytes of directory entries to list; always 0.
int dir_fat_aux(const unsigned char *buffer, const unsigned int size, const unsigned int param,
                struct mv_list_head *list);

// False when the boot sector gives no usable geometry (0 sectors per cluster or sector
// size 0). The kind follows the partition's recognised kind, or the cluster count.
bool fat_geometry_of(const disk_t *disk, const partition_t *partition,
                     const struct fat_boot_sector *boot, fat_geometry &g);
// Byte position of data cluster n.
uint64_t fat_cluster_offset(const fat_geometry &g, const uint32_t n);

// The clusters one walk over a chain has read, so that a chain that comes back to a
// cluster (a damaged or crafted table) ends there instead of going round until its size
// is reached. Kept in pieces of 32768 clusters: a walk of a few clusters costs a few KiB
// whatever the volume's size, and a walk over the whole volume at most a bit per cluster.
class cluster_set {
public:
    // Marks n; false when it was marked already.
    bool mark(const uint32_t n) {
        const uint32_t piece = n >> PIECE_BITS;
        if (last_ == nullptr || piece != last_piece_) {
            std::vector<uint64_t> &bits = pieces_[piece];
            if (bits.empty())
                bits.resize((1u << PIECE_BITS) / 64, 0);
            last_ = &bits;
            last_piece_ = piece;
        }
        const uint32_t within = n & ((1u << PIECE_BITS) - 1);
        uint64_t &word = (*last_)[within / 64];
        const uint64_t bit = 1ull << (within % 64);
        if ((word & bit) != 0)
            return false;
        word |= bit;
        return true;
    }

private:
    static const uint32_t PIECE_BITS = 15;
    std::unordered_map<uint32_t, std::vector<uint64_t>> pieces_;
    std::vector<uint64_t> *last_ = nullptr; // the piece of the last cluster marked
    uint32_t last_piece_ = 0;
};

// The clusters of one volume as a file walk sees them.
struct cluster_space {
    uint32_t cluster_size;
    uint32_t last_cluster; // data clusters run from 2 to last_cluster
    const void *volume;    // the reader's geometry
    uint64_t (*offset)(const void *volume, const uint32_t n);
    uint32_t (*entry)(disk_t *disk, const partition_t *partition, const void *volume,
                      const uint32_t n); // the allocation-table entry of n
    // True while cluster n belongs to a file; NULL: while its table entry is not 0.
    bool (*in_use)(disk_t *disk, const partition_t *partition, const void *volume,
                   const uint32_t n) = nullptr;
};
// How a file's clusters are found.
struct walk_rules {
    // A deleted file: its clusters may belong to files written since.
    bool deleted = false;
    // A deleted file whose allocation-table chain was left in place (exFAT as Windows
    // deletes): the chain is followed while each next cluster is free.
    bool chain = false;
    // The file lies in clusters in a row and its table entries mean nothing (exFAT's
    // NoFatChain). A deleted one that meets a cluster in use gets no guess past it.
    bool contiguous = false;
    // For a deleted file read in order that meets a cluster in use after its first one:
    // the guess that skips the clusters in use and goes on with the next free ones to the
    // file's size. With a check, the file is written as its guess reads, and counts as
    // written only when the check accepts the guess whole (or the claims' verdict says it
    // did: claim_verdict.whole); otherwise it counts as failed, as a guess that nothing
    // vouched for (NOT_WHOLE_UNVOUCHED) or, when the name's format has a whole-file check
    // (EVIDENCE_WHOLE) that refused it, as not its kind (NOT_WHOLE_NOT_ITS_KIND). A text's
    // guess is not asked for: it is read as text. No check: no guess, the file ends at the
    // cluster in use.
    candidate_check guess;
    // A deleted file's clusters end at the first one that an entry made later than the
    // file's own (self) names as its first cluster: that one and those after it are the
    // later file's. At the file's first cluster nothing of it is read. NULL: none known.
    // Once the index's claims are decided (first_cluster_index.decided), the read ends
    // where verdict says instead (its limit counts the guess's bytes past a cluster in use),
    // a failed verdict counts the walk as not whole, with the verdict's reason, and asks no
    // check of its guess (which is still written), and the guess past the clusters in use,
    // whose first clusters the claims judged too, goes by them (the times judge only the
    // guess of a file the index does not hold).
    const first_cluster_index *owners = nullptr;
    cluster_owner self;
    const claim_verdict *verdict = nullptr;
    // A deleted file's name, and the evidence its format gives (start_signature.h): when
    // its first cluster does not begin as every file of the name's format begins, or, for a
    // text, does not read as text, the cluster holds another file's bytes. The walk then
    // writes what it reads, tries no guess, and counts the file as not whole
    // (NOT_WHOLE_FOREIGN_START). Every later cluster of a text, in order or guessed, must
    // read as text too, judged as its bytes go to the sink: the first that does not ends
    // the file before it (NOT_WHOLE_NOT_TEXT).
    const char *start_name = nullptr;
    // A deleted file read in order skips the clusters in use from its first cluster on,
    // with no check and no times: the guess itself, as a claim's check reads it.
    bool guess_only = false;
    // Why a walk that answers 1 ended (walk_clusters fills it when given).
    struct walk_outcome *outcome = nullptr;
};

// Why a walk did not read a file whole.
struct walk_outcome {
    not_whole_reason reason = NOT_WHOLE_OTHER;
    const char *detail = nullptr; // for NOT_WHOLE_OTHER
    const claim_verdict *verdict = nullptr; // NOT_WHOLE_OWNED / UNDECIDED / ...: the claim
    // A walk that answers 0 for a file whose verdict is WHOLE_LATER: every byte was read,
    // and the file counts as written only once written_check vouches for what was written.
    bool check_written = false;
    candidate_check written_check;
    const char *written_detail = nullptr; // how it was written (its guess), for the log
    // A deleted file read whole that nothing stood against but that no check verified
    // whole (no whole-file check vouched for it, and it is not a text read as text): why,
    // for its "Not checked whole" line; NULL otherwise.
    const char *unchecked = nullptr;
    byte_ranges unverified; // with unchecked: the bytes not verified (empty: all of them)
    uint32_t cluster_size = 0; // the volume's, for the check of what was written
};

// Walks the clusters of a file of size bytes: table mode follows the allocation table; a
// cleared entry of the first cluster switches to free mode, which takes the next clusters
// whose entries are 0; any other break of the chain switches to sequential mode; a
// contiguous file is read in order. A deleted file's clusters belong to whatever file took
// them since: its walk takes its first cluster and the ones after it in order (or along
// its kept chain) only while they are not in use, and ends at the first one that is,
// unless a guess past the clusters in use is wanted (walk_rules.guess); the clusters read in
// order, along the kept chain or guessed end at a cluster that a later entry names as its
// first (walk_rules.owners), and a guess that meets one is refused. No walk reads a
// cluster twice: a chain that comes back to a cluster read already ends the file there, as
// a failure, so no walk reads more clusters than the volume has, whatever the size says.
// The walk ends where the disk ends (an image cut short) and at the first sector that
// cannot be read: the bytes before it go to sink, none after (nothing stands for what
// could not be read).
// Each cluster's min(remaining, cluster size) bytes go to sink. 0 when every byte was read
// and accepted; 1 when not all of the file could be read (a cluster in use, a read error,
// past the end of the disk or of the volume); -1 when sink refused a piece.
int walk_clusters(disk_t *disk, const partition_t *partition, const cluster_space &space,
                  const uint32_t first_cluster, const uint64_t size, file_piece_sink sink,
                  void *context, const char *read_error_format,
                  const walk_rules &rules = walk_rules());
// A sink writing to a stream; a short write logs error_format with the system's text.
struct stream_sink {
    FILE *stream;
    const char *error_format;
};
bool write_to_stream(void *context, const char *data, const uint32_t length);
// A sink writing to the local file local_dir + current_directory of a reader, created at
// the first piece, so that a file of which nothing could be read is never created.
struct local_file_sink {
    dir_data_t *dir_data;
    const char *error_format; // a short write, with the system's text
    FILE *stream;             // NULL until the first piece
    char *local;              // the name tried, owned; NULL until the first piece
    uint64_t written = 0;     // bytes the target took
};
bool write_to_local_file(void *context, const char *data, const uint32_t length);
// Ends a copy through sink (walk: walk_clusters' result, size: the bytes it was to copy):
// creates the empty file of a file of size 0, closes the file and sets its dates. A failed
// copy of which not a byte reached the target is removed, so that a full target is left
// with prefixes of the originals and no empty files. 0 when the file was written whole, -1
// otherwise. A file not written whole is named in one line (report_not_whole): the path
// written under the target (the volume's path from index, or the current directory, when
// nothing of it was), the bytes written, and why (the walk's outcome why; a short write or
// close: a full target), naming the other entry of a claim from index.
//
// A file written whole whose outcome asks for the check of what was written
// (check_written) is handed to the checks that fat_copy_check_later installed on this
// thread, and 1 answers: it counts once they answer (the answer's where is the path under
// the target). Without them it is checked here: refused, it counts as failed, named as not
// a whole file of its kind.
int finish_local_file(local_file_sink &sink, const file_info_t *file, const uint64_t size,
                      int walk, const walk_outcome *why = nullptr,
                      const first_cluster_index *index = nullptr);
// Why a file that its whole-file check vouched for is named on a "Not checked whole" line:
// a cluster of it lies in bytes the check accepted without verifying them.
extern const char *const UNVERIFIED_BY_CHECK;
// The checks that the copies of this thread hand their written files to (NULL: none, each
// is checked as it is written); finish_local_file.
class written_checks;
void fat_copy_check_later(written_checks *checks);
// A local name (code page 936) as UTF-8, for the log.
std::string local_to_utf8(const char *local);

// walk_clusters over a FAT volume; a deleted file meeting a cluster in use tries the guess
// past it when guess has a check. With owners, a deleted file (file, its entry) ends at a
// cluster that an entry made later names as its first.
int fat_walk_file(disk_t *disk, const partition_t *partition, const fat_geometry &g,
                  const uint32_t first_cluster, const uint32_t size, file_piece_sink sink,
                  void *context, const bool deleted,
                  const candidate_check &guess = candidate_check(),
                  const first_cluster_index *owners = nullptr, const file_info_t *file = nullptr,
                  walk_outcome *outcome = nullptr);
// The clusters of a FAT volume as a walk sees them (g must outlive the result).
cluster_space fat_cluster_space(const fat_geometry &g);
// Sets a deleted file's walk to the claims of the index (owners, self, verdict) and to the
// start its name gives (start_name). Past the index's bounds, a deleted file that no claim
// failed counts as failed as unindexed.
void claim_rules(walk_rules &rules, const first_cluster_index *owners, const file_info_t *file);
// Finds and decides the claims of the sealed index's deleted files (fat_claims.h) over the
// reader's volume, with the reader's check as the vouching one. False when stop (may be
// NULL) asked to give up.
bool fat_decide_claims(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                       first_cluster_index &index, bool (*stop)());
// The check the reader's copies hand their guesses to (none: no guess is tried).
void fat_dir_set_candidate_check(dir_data_t *dir_data, const candidate_check &check);
// The index of the volume's first clusters that the reader's copies of deleted files
// follow; the reader owns it from then on (NULL drops it).
void fat_dir_set_first_cluster_index(dir_data_t *dir_data, first_cluster_index *index);

// UTF-16 units (up to count or a 0 unit) to UTF-8: surrogate pairs make one 4-byte
// character, a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(const uint16_t *units, const size_t count);
