// velto_fat_undelete.h - the FAT and exFAT browsing result (session result kind 2): an
// open directory reader on a current directory, its listing with deleted entries, copies
// of all or chosen entries into a target directory, a file's content into a buffer, and
// the path database that the service attaches.
//
// Local names: the target directory is taken in code page 936, as the file functions
// take it (the caller converts it); the current directory and each entry name are
// converted from UTF-8 to code page 936 (GB18030, GBK's superset, so no name is lost),
// and each entry name becomes one safe path component. The current directory's
// components are made safe the same way, so "/../x" stays under the target directory.
//
// Inode 0: the root's first cluster, and also the first cluster of every empty file. A
// directory entry with a first cluster below 2 is never copied (it would name the root);
// choosing inode 0 among the entries of a directory copies its empty files.
//
// Deleted files cut by a cluster in use: the copies and the preview walk a file alike, and
// take the guess past the clusters in use only with the check that the layer above
// installs (velto_fat_undelete_set_candidate_check): a copy writes the guess whatever the
// check says, and counts it as written only when the check (or the claims) vouched for it;
// the preview gives a file only when it reads whole and counts as written.
//
// Clusters that a later file took: before the first copy or preview of a result, every
// folder of its volume (deleted ones too) is walked once for the first cluster of every
// entry and when the entry was made, and the reader gets that index (first_cluster_index
// in fat_dir.h). A deleted file then ends at a cluster that an entry made later names as
// its first: it is written up to there and counts as failed (nothing of it when that is
// its own first cluster), in the copies and the preview alike.
//
// Copies count the files written whole. When any file could not be (the target cannot
// take it, or its clusters could not all be read), the copy reports "Failed to write N of
// M deleted files into the target directory!" in its error record after trying every
// file; what was written of a partial file stays.
#pragma once

#include <cstdint>

#include "browse/dir.h"
#include "browse/fat_dir.h"
#include "core/velto_incident.h"
#include "core/velto_path.h"

#define FAT_LISTPATHS_FILTER_NORMAL 1
#define FAT_LISTPATHS_FILTER_DELETED 2
#define FAT_LISTPATHS_FILTER_ALL 3

typedef struct velto_fat_undelete_result_struct {
    dir_data_t *dir_data;          // the open reader
    struct mv_list_head *dir_list; // the listing of the current directory
    char *fat_paths_db_filename;   // owned, or NULL
    void *fat_paths_db;            // the path database, or NULL
    int (*close_db)(void *db);
    uint32_t failed_files;         // the files the last copy could not write whole
    int first_clusters_indexed;    // 1 once the reader holds the volume's first clusters
    // When set, a copy of all or chosen entries first counts the files it covers (a walk of
    // the same directories that copies nothing), then calls this after each file it
    // counts, written or not, with the share of those files done (0 to 1). NULL: no count.
    void (*on_progress)(void *context, double share);
    void *progress_context;
} velto_fat_undelete_result_t;

// The check that decides whether the guess past a deleted file's clusters in use counts as
// written (see walk_rules in fat_dir.h); results built afterwards use it. NULL: no guess.
// file and files answer for files already written, where the claims left a file's check
// to what its copy writes (claim_verdict::WHOLE_LATER).
void velto_fat_undelete_set_candidate_check(const candidate_check_fn check, void *context,
                                            const candidate_batch_fn batch = nullptr,
                                            const candidate_many_fn many = nullptr,
                                            const candidate_file_fn file = nullptr,
                                            const candidate_files_fn files = nullptr,
                                            const candidate_answers_fn answers = nullptr,
                                            const candidate_covered_fn covered = nullptr,
                                            const candidate_files_covered_fn files_covered = nullptr);
// What names a refusal of a written file's check in its "Not written whole" line (NULL:
// the line gives no words of the check's).
void velto_fat_undelete_set_refusal_reason(const candidate_reason_fn reason);
// Builds the result for the session's scanned partition, lists its root and installs it
// (kind 2). Failures go to the session's error record; a reader that cannot be opened
// ("init failed") or an allocation table that cannot be read leaves the session without a
// result.
void velto_session_init_fat_undelete_result(void);
// Makes directory inode with the path directory (at most 1023 bytes kept) current and
// lists it; failures to the session's error record, which it resets first. An inode that
// is not a directory of the volume is refused and the current directory stays.
void velto_session_set_fat_current_inode(const uint32_t inode, const char *directory,
                                         velto_fat_undelete_result_t *result);
// 1 when inode names a directory of the volume that can be made current (0: the root).
int velto_fat_is_directory(const uint32_t inode, velto_fat_undelete_result_t *result);
void get_infos_about_fat_current_directory(uint32_t *inode, char *directory,
                                           const uint32_t length, uint32_t *all,
                                           uint32_t *deleted, velto_incident_t *incident,
                                           velto_fat_undelete_result_t *result);
// Fills up to count records for the filtered entries numbered from onwards of the
// session's result; returns how many it filled.
uint32_t list_paths_in_fat_current_directory(velto_path_t *paths, const int filter,
                                             const uint32_t from, const uint32_t count,
                                             velto_incident_t *incident);
// Copies every filtered entry but "." and ".." (directories with everything below
// them); returns the number of files written.
uint32_t undelete_all_paths_in_fat_current_directory(const char *target_dir, const int filter,
                                                     velto_incident_t *incident,
                                                     velto_fat_undelete_result_t *result);
// Copies the entries whose first cluster is one of the n values; returns the number of
// files written. A value that no entry of the current directory has is an error naming
// it, and nothing is copied.
uint32_t undelete_paths_in_fat_current_directory(const char *target_dir,
                                                 const uint32_t *clusters, const uint32_t n,
                                                 velto_incident_t *incident,
                                                 velto_fat_undelete_result_t *result);
// The content of the file whose first cluster is inode into buffer; the byte count, 0 on
// failure (-100 "insufficient buff" when it does not fit; -1 when no file of the current
// directory has that inode, or when not every byte could be read).
uint32_t undelete_fat_file_to_buffer(const uint32_t inode, char *buffer, const uint32_t size,
                                     velto_incident_t *incident,
                                     velto_fat_undelete_result_t *result);
void velto_session_set_fat_paths_db(const char *filename, void *handle, int (*close_db)(void *),
                                    velto_fat_undelete_result_t *result);
void velto_session_free_fat_paths_db(velto_fat_undelete_result_t *result);
// The result's free function.
void velto_session_free_velto_fat_undelete_result(void *result);
// UTF-8 to code page 936 (GB18030); bytes kept where the text is not UTF-8.
void code_convert(const char *utf8, char *out, const size_t out_size);
