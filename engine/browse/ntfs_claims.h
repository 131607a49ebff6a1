// ntfs_claims.h - clusters that two deleted MFT records both name, and what the content of
// a deleted stream vouches for.
//
// A deleted record's runs still name the clusters its file had, and a later file that took
// them, deleted too, names the same clusters: the copy of either reads the same bytes, and
// only one of them (if any) wrote them last. The scan finds every such claim once per
// volume, from the clusters that the copy of each deleted stream would read (its read), and
// decides each shared cluster from what the volume shows, with the rules of the FAT claims
// (fat_claims.h):
//
// - a stream in a claim whose format always begins with fixed bytes (start_signature.h)
//   and whose first cluster does not was written over: nothing of it is written, and its
//   claims do not stand against the others;
// - a cluster that is the first cluster of a stream whose format's start is there (and
//   whose own whole-file check, when its format has one, does not refuse its read: a
//   check that could not be run refuses nothing) is that stream's against every read that
//   runs through it;
// - otherwise the whole-file check (the reader's candidate check, asked of every stream in
//   a claim) decides: a cluster that one read it vouches for and another it does not both
//   hold is the vouched one's; where both or neither are vouched, nothing decides;
// - a stream that loses its first cluster is not written; one that loses a later cluster
//   is written up to it; one that shares, before that, a cluster nothing decides is written
//   as read. Each of them counts as failed.
// A stream's claims are decided together: a stream not written or written only in part
// claims none of the clusters it does not write, so those decide nothing against another.
// The records' $STANDARD_INFORMATION times never decide: a copied file keeps its source's
// modification time, so a later file may carry an earlier one. Streams that no other
// deleted record claims have no verdict; what their content shows decides them alone
// (ntfs_vaz.h). Time and memory grow with the streams and their runs, never with the pairs
// of streams that overlap: the clusters are swept in order once per round, and a stream's
// clusters are judged by the share of vouched and unvouched reads over them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "browse/dir.h"
#include "browse/fat_dir.h"
#include "browse/ntfs_vaz.h"

class written_checks;

enum ntfs_claim_verdict {
    NTFS_CLAIM_UNDECIDED,  // a shared cluster nothing decides: written as read, failed
    NTFS_CLAIM_OWNED,      // another record owns clusters of it: written up to cut, failed
    NTFS_CLAIM_OVERWRITTEN // its first cluster holds another file's bytes: not written
};

// What the claims on one stream decide against it.
struct ntfs_stream_claim {
    ntfs_claim_verdict verdict;
    uint64_t cut;      // NTFS_CLAIM_OWNED: the bytes before the first cluster it lost (0: none)
    std::string other; // the listed path of the other record (the owner, or the claimant)
};

// A stream of a record: its record number and its name ("" for the unnamed stream).
typedef std::pair<uint64_t, std::string> ntfs_stream_key;

// The verdicts of one scan. Only streams that a claim went against are held.
struct ntfs_claims {
    std::map<ntfs_stream_key, ntfs_stream_claim> streams;
    // What the whole-file check said of the reads of the streams in claims.
    std::map<ntfs_stream_key, bool> vouched;
    // Of the vouched ones, the byte ranges holding whole clusters that the check accepted
    // without verifying them (candidate_covered_fn), where no other read shares them.
    std::map<ntfs_stream_key, byte_ranges> unverified;
};

// Clusters of a stream in its order: length clusters from lcn hold its clusters from vcn.
struct ntfs_extent {
    s64 lcn;
    s64 length;
    s64 vcn;
};

// The clusters that the copy of a non-resident stream reads: those holding its bytes
// below its initialized size (and its data size), in order, up to the first one that
// $Bitmap does not mark free, that the record does not map, or that lies past the
// volume's end. Sparse runs are read as zeros and hold no cluster. *whole (when given):
// true when the read reaches the initialized size (every byte of the stream can be read).
std::vector<ntfs_extent> ntfs_stream_read(ntfs_volume *vol, const data *d, bool *whole = nullptr);

// A deleted stream's bytes as its copy reads them, for a whole-file check: its read's
// clusters in order, sparse parts and the bytes past the initialized size as zeros, up to
// its data size.
struct ntfs_stream_source {
    ntfs_volume *vol = nullptr;
    std::vector<ntfs_extent> read;
    uint64_t valid = 0; // the bytes that clusters hold
    uint64_t size = 0;  // the data size
    bool whole = false; // the read reaches valid
};
ntfs_stream_source ntfs_stream_source_of(ntfs_volume *vol, const data *d);
// A candidate_source (fat_dir.h) over an ntfs_stream_source: true when every byte was read
// and taken.
bool ntfs_stream_source_read(void *source_context, file_piece_sink sink, void *sink_context);

// Gathers the reads of the deleted streams of a scan, then decides their claims.
struct ntfs_claim_finder;
ntfs_claim_finder *new_ntfs_claim_finder(void);
void free_ntfs_claim_finder(ntfs_claim_finder *finder);
// Adds the read of stream d of a deleted record; entry is its listed entry, whose name
// (read when deciding) names it in the verdicts of others and gives its format.
void ntfs_claim_finder_add(ntfs_claim_finder *finder, ntfs_volume *vol, uint64_t record,
                           const data *d, const file_info_t *entry);
// The verdicts of every claim among the streams added (their first clusters read from
// vol), with check as the vouching whole-file check (none: it never vouches), or NULL when
// no two streams share a cluster. The caller frees them.
ntfs_claims *ntfs_claim_finder_decide(ntfs_claim_finder *finder, ntfs_volume *vol,
                                      const candidate_check &check = candidate_check());
void free_ntfs_claims(ntfs_claims *claims);

// The verdict on a stream (name NULL for the unnamed one), or NULL when none stands.
const ntfs_stream_claim *ntfs_claim_of(const ntfs_claims *claims, uint64_t record,
                                       const char *stream);

// The whole-file check's answers for the streams of one undelete request: those the claims
// asked already, then those asked here, each stream asked once.
struct ntfs_vouching {
    candidate_check check;               // none: nothing is asked
    const ntfs_claims *claims = nullptr; // answers of the scan
    std::map<ntfs_stream_key, bool> answers;
    // When set, a stream of the file form that no answer holds is written first and its
    // written file checked there, while the next files are written.
    written_checks *later = nullptr;
};
// 1 or 0 when an answer holds for stream d of record (the scan's or one asked here), -1
// when none does.
int ntfs_vouch_known(const ntfs_vouching &vouching, uint64_t record, const data *d);
// 1 when the check vouches for stream d of record's read, 0 when it refuses it, -1 when no
// check is installed; asked now when no answer holds.
int ntfs_vouches(ntfs_vouching &vouching, ntfs_volume *vol, uint64_t record, const data *d);
// The name that gives stream d of record file its format: the file's name, with ":stream"
// for a named stream.
std::string ntfs_stream_format_name(const ufile *file, const data *d);
