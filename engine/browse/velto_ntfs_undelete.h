// velto_ntfs_undelete.h - the NTFS scan result of the session (result kind 1): its own
// read-only mount of the scanned volume and the numbered entries of the scan, with the
// listing, the undelete by numbers or by range, and the content of one entry.
#pragma once

#include <cstdint>

#include "browse/dir.h"
#include "browse/fat_dir.h"
#include "core/velto_incident.h"
#include "core/velto_path.h"

struct ntfs_claims;

typedef struct velto_ntfs_undelete_result_struct {
    dir_data_t *dir_data;           // the result's own mount
    struct mv_list_head *dir_list;  // copies of the scan's entries, in its sorted order
    file_info_t **file_info;        // entry number -> entry
    uint32_t file_num;              // number of entries
    struct ntfs_claims *claims;     // the scan's verdicts on shared clusters, or NULL
} velto_ntfs_undelete_result_t;

// Builds the result from a scan's reader state and list (mounting the scanned partition
// again) and installs it in the session, replacing the previous result; it takes claims
// (the scan's verdicts, browse/ntfs_claims.h, or NULL) in every case. Failures go to the
// session's error record and leave the previous result installed.
void velto_copy_ntfs_undelete_result(dir_data_t *dir_data, struct mv_list_head *dir_list,
                                     struct ntfs_claims *claims = nullptr);
void free_velto_ntfs_undelete_result(void *result);

// The whole-file check that the NTFS scan asks of the deleted streams in claims and the
// undelete asks of every deleted stream whose format has one (browse/ntfs_claims.h,
// browse/ntfs_vaz.h); installed by the layer above, none until then (a stream's start then
// stands for it).
void velto_ntfs_undelete_set_candidate_check(const candidate_check_fn check, void *context,
                                             const candidate_batch_fn batch,
                                             const candidate_many_fn many,
                                             const candidate_file_fn file = nullptr,
                                             const candidate_files_fn files = nullptr,
                                             const candidate_answers_fn answers = nullptr,
                                             const candidate_covered_fn covered = nullptr,
                                             const candidate_files_covered_fn files_covered = nullptr);
const candidate_check &velto_ntfs_undelete_candidate_check(void);
// What names a refusal of a written stream's check in its "Not written whole" line (NULL:
// the line gives no words of the check's).
void velto_ntfs_undelete_set_refusal_reason(const candidate_reason_fn reason);

// The session's progress and count while a scan runs (nothing without a session).
void velto_set_ntfs_scan_undelete_progress(const double progress);
void velto_set_ntfs_scan_file_num(const uint32_t count);

// Up to count path records for the entries from .. from + count - 1; the number filled.
uint32_t list_scanned_ntfs_files(velto_path_t *paths, const uint32_t from, const uint32_t count,
                                 velto_incident_t *incident,
                                 const velto_ntfs_undelete_result_t *result);
// Writes the numbered entries under target_dir; returns how many were written whole. A
// number that names no entry fails the call before anything is written; entries that
// could not be written whole (a partial file stays) are reported in incident as "Failed
// to write N of M scanned files into the target directory!", and each is named in the
// logs (core/not_whole.h). The whole-file checks of the entries' streams are asked at
// once before the first is written. The session's count is the
// entries written, its progress the share tried. A stop request ends it between entries.
// The entries of one record write all of its streams once per call.
uint32_t undelete_scanned_ntfs_files(const char *target_dir, const uint32_t *numbers,
                                     const uint32_t count, velto_incident_t *incident,
                                     const velto_ntfs_undelete_result_t *result);
// The same for the entries from .. from + count - 1, the range ending at the last entry; a
// from past the last entry fails the call.
uint32_t undelete_scanned_ntfs_specified_range_files(const char *target_dir, const uint32_t from,
                                                     const uint32_t count,
                                                     velto_incident_t *incident,
                                                     const velto_ntfs_undelete_result_t *result);
// The content of entry number into buffer; the byte count, or 0 with the reason in
// incident (-100 "buff is insufficient" when it does not fit).
uint32_t undelete_scanned_ntfs_file_to_buffer(const uint32_t number, char *buffer,
                                              const uint32_t size, velto_incident_t *incident,
                                              const velto_ntfs_undelete_result_t *result);
