// ntfs_claims.h - clusters that two deleted MFT records both name.
//
// A deleted record's runs still name the clusters its file had, and a later file that took
// them, deleted too, names the same clusters: the copy of either reads the same bytes, and
// only one of them (if any) wrote them last. The scan finds every such claim once per
// volume, from the clusters that the copy of each deleted stream would read, and decides
// it from what the volume shows:
//
// - a stream whose format always begins with fixed bytes (browse/start_signature.h) and
//   whose first cluster does not, while the other's does or its first cluster is the
//   shared one, was written over: nothing of it is written, and it counts as failed;
// - a stream whose first cluster is shared and begins with its format's fixed bytes owns
//   the shared clusters (unless the other's first cluster is shared and does too): the
//   other is written up to the first of them and counts as failed;
// - otherwise nothing decides: both are written as read and count as failed.
//
// The records' $STANDARD_INFORMATION times never decide: a copied file keeps its source's
// modification time, so a later file may carry an earlier one. Streams that no other
// deleted record claims have no verdict and are copied as ever.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "browse/dir.h"
#include "browse/ntfs_vaz.h"

enum ntfs_claim_verdict {
    NTFS_CLAIM_UNDECIDED,  // a shared cluster nothing decides: written as read, failed
    NTFS_CLAIM_OWNED,      // another record owns clusters of it: written up to cut, failed
    NTFS_CLAIM_OVERWRITTEN // its first cluster holds another file's bytes: not written
};

// What the claims on one stream decide against it.
struct ntfs_stream_claim {
    ntfs_claim_verdict verdict;
    uint64_t cut;      // NTFS_CLAIM_OWNED: the bytes before the first cluster it lost
    std::string other; // the listed path of the other record (the owner, or the claimant)
};

// The verdicts of one scan, by record and stream name ("" for the unnamed stream). Only
// streams that a claim went against are held.
struct ntfs_claims {
    std::map<std::pair<uint64_t, std::string>, ntfs_stream_claim> streams;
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
// volume's end. Sparse runs are read as zeros and hold no cluster.
std::vector<ntfs_extent> ntfs_stream_read(ntfs_volume *vol, const data *d);

// Gathers the reads of the deleted streams of a scan, then decides their claims.
struct ntfs_claim_finder;
ntfs_claim_finder *new_ntfs_claim_finder(void);
void free_ntfs_claim_finder(ntfs_claim_finder *finder);
// Adds the read of stream d of a deleted record; entry is its listed entry, whose name
// (read when deciding) names it in the verdicts of others.
void ntfs_claim_finder_add(ntfs_claim_finder *finder, ntfs_volume *vol, uint64_t record,
                           const data *d, const file_info_t *entry);
// The verdicts of every claim among the streams added (their first clusters read from
// vol), or NULL when no claim went against any stream. The caller frees them.
ntfs_claims *ntfs_claim_finder_decide(ntfs_claim_finder *finder, ntfs_volume *vol);
void free_ntfs_claims(ntfs_claims *claims);

// The verdict on a stream (name NULL for the unnamed one), or NULL when none stands.
const ntfs_stream_claim *ntfs_claim_of(const ntfs_claims *claims, uint64_t record,
                                       const char *stream);
