// fat_claims.h - clusters that two entries of a FAT or exFAT volume claim, and who owns them.
//
// A deleted file's read is its clusters in order from its first while they are free, then
// past the clusters in use as its guess goes on (the free clusters after them, unless the
// file lay in a row), or along its kept exFAT chain while the next one is free. A claim on
// it: another entry's first cluster inside that read, or another entry with the same first
// cluster. A claim past a cluster in use is judged by the check of the guess. Live
// clusters are in use and never read, so the claims are between deleted entries (the
// entries of deleted folders and deleted folders themselves included). A cluster belongs
// to at most one of the two, and only what it holds tells which file wrote it last:
// - G's first cluster still holds G's start (a folder's first cluster that still reads as
//   that folder, or the fixed signature of G's format, start_signature.h): the cluster is
//   G's, and F's read ends before it;
// - G's format has a fixed start and its first cluster does not begin with it (or a folder
//   whose first cluster no longer reads as one): G is overwritten, not written and counted
//   as failed, and its claim does not stand against F;
// - a whole-file check that vouches (the reader's candidate check) passes on F's read or on
//   G's: the read that passes owns the cluster (F's: G is not written; G's: F ends before
//   it); when both or neither pass, it does not decide;
// - where content does not decide, neither file is known to be whole: both count as failed.
//   A G made later by both creation stamps (both set and different) still ends F's read
//   before its first cluster (F's clusters before it are its own whichever wrote last);
//   otherwise F's read goes on through it and both are written as read. Times never count
//   a file as written: cameras whose clock was reset, devices without one and copies that
//   keep the source's creation time give a later file an earlier or equal stamp.
// A shared first cluster is the same claim from both sides: a fixed start that is not there
// means that entry is overwritten; otherwise only the vouching checks tell (the start there
// may be either file's: a thumbnail is a JPEG whatever its name), then the times.
// A file no claim stands on is read as before; one whose every claim was decided for it by
// content counts as written when its read is whole.
#pragma once

#include <cstdint>

#include "browse/fat_dir.h"

// The volume the claims are looked for on.
struct claim_volume {
    disk_t *disk = nullptr;
    const partition_t *partition = nullptr;
    cluster_space space = {};
    // True when a deleted file's kept chain is followed (exFAT as Windows deletes: not stored
    // contiguous, and its first cluster's table entry is not 0).
    bool chains = false;
    // True when cluster n still reads as a folder whose first cluster it is (FAT: its "."
    // entry names n; exFAT: it holds entry sets).
    bool (*reads_as_folder)(const claim_volume &volume, const uint32_t n) = nullptr;
    const void *reader = nullptr; // the reader's state, for reads_as_folder
    candidate_check check;        // the vouching whole-file check; none: it never decides
    bool (*stop)() = nullptr;     // true: give up (the verdicts are then not to be used)
};

// Finds every claim of the sealed index's deleted files and decides each into
// index.verdicts, then sets index.decided. False when stop asked to give up.
bool decide_claims(first_cluster_index &index, const claim_volume &volume);
