// fat_claims.h - clusters that two entries of a FAT or exFAT volume claim, and who owns them.
//
// A deleted file's read is its clusters in order from its first while they are free, then
// past the clusters in use as its guess goes on (the free clusters after them, unless the
// file lay in a row), or along its kept exFAT chain while the next one is free. A claim on
// it: another entry's first cluster inside that read, another entry with the same first
// cluster, or, for a kept chain, a cluster past both first clusters that another kept
// chain or another read takes too. Live clusters are in use and never read, so the claims
// are between deleted entries (the entries of deleted folders and deleted folders
// themselves included).
//
// An entry's kind is its name's (start_signature.h); a name that tells none (no extension,
// or an exFAT entry whose name is gone) takes the kind its first cluster shows, and one
// whose first cluster shows no kind and does not read as text either is opaque.
//
// Every deleted file that some other entry's verdict may turn on (contested: it shares its
// first cluster with a standing entry, its read covers one's first cluster, or a standing
// read covers its own; an entry whose first cluster no longer shows its kind stands not)
// is asked the volume's check on its read as its copy takes it (in order when that
// reaches its size through free clusters, otherwise its guess past the clusters in use);
// the answer goes into its verdict (whole, guessed), and a file whose name's format has a
// whole-file check (EVIDENCE_WHOLE, start_signature.h) that its check refuses counts as
// failed, written as read. Such a file that nothing contests is not asked here: its
// verdict (WHOLE_LATER) leaves the check to the bytes its copy writes, whose answer
// decides only whether it counts. A read that cannot reach its size is not asked: no
// check vouches for it.
//
// A cluster belongs to at most one of the two, and only what it holds tells which file
// wrote it last:
// - an entry whose first cluster does not show its kind (a fixed start that is not there,
//   a text's first cluster that does not read as text, a folder's that no longer reads as
//   that folder) is overwritten: named by a claim it is not written and counts as failed,
//   and its claims do not stand;
// - a read that vouches owns the first clusters inside it of the entries whose reads do
//   not (they are not written); where both vouch, neither owns: both are written as read
//   and both count as failed;
// - against a read that does not vouch, G owns its first cluster when G's read vouches, or
//   when G's start is there and G's format has no whole-file check (a start whose own check
//   refuses it may be any file's of that kind: a tar's member, a thumbnail); F's read then
//   ends before it and claims nothing further;
// - where content does not decide, neither file is known to be whole: both count as failed.
//   A G made later by both creation stamps (both set and different) still ends F's read
//   before its first cluster, but the entries further inside the clusters F's size spans
//   count as failed too; otherwise F's read goes on through it and both are written as read.
//   Times never count a file as written: cameras whose clock was reset, devices without one
//   and copies that keep the source's creation time give a later file an earlier or equal
//   stamp;
// - a guess that the file's own whole-file check refuses claims nothing, but for opaque
//   entries: any read written over an opaque entry's first cluster stands against it, and
//   nothing decides;
// - a text's read claims nothing past the cluster where its bytes stop reading as text,
//   but that an entry owns (its read is cut there);
// - against a read whose start shows and whose kind has no whole-file check (a tar), an
//   entry whose own check refuses its read stands for nothing (a member's start, a
//   thumbnail inside it);
// - a cluster that a kept chain shares past both first clusters: a read that vouches owns
//   it against one that does not, which ends before it; otherwise nothing decides (both
//   count as failed, a read made later by both stamps ending the other's before it).
// A shared first cluster is the same claim from both sides, decided by the reads alone (the
// start there may be either file's): one that vouches owns it against those that do not;
// otherwise all are written as read and count as failed, whatever the stamps say.
// A file no claim stands on is read as before; one whose every claim was decided for it by
// content counts as written when its read is whole.
//
// The pass costs what the entries cost, never what their pairs do: a sweep over the sorted
// first clusters, and the kept chains walked within a bound on their steps; past it every
// deleted file counts as failed, as past the index's own bounds.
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
