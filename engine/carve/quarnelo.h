// quarnelo.h - the carving search's shared records and operations: the search parameters
// and options, the pass states, the search space (ranges still to examine) and the block
// list of the file being carved, and the hand-over that decides whether a finished file
// is kept.
//
// Every offset is an absolute byte offset on the disk; every range includes its end byte.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "carve/filegen.h"
#include "core/common.h"

// ---------------------------------------------------------------------------------------
// Pass states and results
// ---------------------------------------------------------------------------------------
typedef enum {
    STATUS_FIND_OFFSET = 0,
    STATUS_UNFORMAT = 1,
    STATUS_EXT2_ON = 2,
    STATUS_EXT2_ON_BF = 3,
    STATUS_EXT2_OFF = 4,
    STATUS_EXT2_OFF_BF = 5,
    STATUS_EXT2_ON_SAVE_EVERYTHING = 6,
    STATUS_EXT2_OFF_SAVE_EVERYTHING = 7,
    STATUS_QUIT = 8
} quarnelo_status_t;

// Result of a pass.
typedef enum {
    PSTATUS_OK = 0,     // walked to its end
    PSTATUS_STOP = 1,   // stopped on request
    PSTATUS_EACCES = 2, // the disk could not be read, or a file could not be created
    PSTATUS_ENOSPC = 3
} pstatus_t;

// Result of the hand-over of a finished file.
typedef enum {
    PFSTATUS_BAD = 0,          // rejected, or nothing to finish
    PFSTATUS_OK = 1,           // kept
    PFSTATUS_OK_TRUNCATED = 2  // kept, and at least one whole run was given back
} pfstatus_t;

// ---------------------------------------------------------------------------------------
// Parameters and options of one search
// ---------------------------------------------------------------------------------------
struct qu_param {
    const char *cmd_device;
    char *cmd_run; // NULL for the service's searches
    disk_t *disk;
    partition_t *partition;
    unsigned int carve_free_space_only; // 0 the whole area
    unsigned int blocksize;             // bytes, 0 unknown
    unsigned int pass;
    quarnelo_status_t status;
    time_t real_start_time;
    char *recup_dir;
    unsigned int dir_num;
    unsigned int file_nbr; // files recorded by the carving pass
    file_stat_t *file_stats;
    uint64_t offset; // where the loop stands; QU_OFFSET_UNSET when unset
    // Set by file_finish2: where the file it kept ends on the disk when the file runs on
    // past the blocks the search gave it (an archive kept by its second chance), else 0.
    // The headers over which the search then goes on without starting a file are those of
    // kept_member_headers() only.
    uint64_t kept_end;
    // Set by file_finish2: where the blocks of the file it kept end on the disk (the byte
    // after its last run) when its check cut it back and gave the blocks past that end
    // back to the search space, else 0.
    uint64_t cut_end;
};

struct qu_options {
    int paranoid;
    int keep_corrupted_file;
    unsigned int mode_ext2;
    unsigned int expert;
    unsigned int lowmem;
    int verbose;
    file_enable_t *list_file_format;
};

#define QU_OFFSET_UNSET UINT64_MAX

// ---------------------------------------------------------------------------------------
// Search space
// ---------------------------------------------------------------------------------------
// The end of the last run file_block_free released (read by the brute-force pass only).
extern uint64_t free_list_allocation_end;

// Appends the partition's range (cut to the disk's sizes) and returns it.
alloc_data_t *init_search_space(alloc_data_t *list_search_space, const disk_t *disk,
                                const partition_t *partition);
// Removes the bytes start..end from the search space.
void del_search_space(alloc_data_t *list_search_space, const uint64_t start, const uint64_t end);
// Unlinks and frees every range.
void free_list_search_space(alloc_data_t *list_search_space);
void free_search_space(alloc_data_t *list_search_space);
// Keeps current and the 10000 ranges before it, frees every range further back.
void forget(alloc_data_t *list_search_space, alloc_data_t *current_search_space);
// Looks back from *current for a marked range (at most three ranges, less than 200 MiB).
int get_prev_file_header(alloc_data_t *list_search_space, alloc_data_t **current_search_space,
                         uint64_t *offset);
// Where a pass starts; *current_search_space becomes its range.
uint64_t set_search_start(struct qu_param *params, alloc_data_t **current_search_space,
                          alloc_data_t *list_search_space);
// Logs the search space and its totals; marked ranges count in their format's
// not_recovered.
void info_list_search_space(const alloc_data_t *list_search_space,
                            const alloc_data_t *current_search_space,
                            const unsigned int sector_size, const int keep_corrupted_file,
                            const int verbose);
// Block size and offset suggested by the header marks.
unsigned int find_blocksize(const alloc_data_t *list_search_space,
                            const unsigned int default_blocksize, uint64_t *offset);
// Aligns every range to whole blocks of blocksize starting at offset modulo blocksize.
void update_blocksize(const unsigned int blocksize, alloc_data_t *list_search_space,
                      const uint64_t offset);

// ---------------------------------------------------------------------------------------
// Block list of the file being carved
// ---------------------------------------------------------------------------------------
// Adds the block at *offset to the file and takes it out of the search space, moving
// *offset and *current_search_space on.
void file_block_append(file_recovery_t *file_recovery, alloc_data_t *list_search_space,
                       alloc_data_t **current_search_space, uint64_t *offset,
                       const unsigned int blocksize, const unsigned int data);
// Cuts the block list to file_size; 1 when at least one whole run was given back.
int file_block_truncate(file_recovery_t *file_recovery, alloc_data_t *list_search_space,
                        const unsigned int blocksize);
// Gives the whole block list back (the first run with the file's header mark).
void file_block_truncate_zero(const file_recovery_t *file_recovery,
                              alloc_data_t *list_search_space);
// Frees every run of a block list.
void file_block_free(alloc_list_t *list_allocation);
// Logs the block list (only for a named file).
void file_block_log(const file_recovery_t *file_recovery, const unsigned int sector_size);
// Truncates, then repositions the search behind the file (brute-force pass).
void file_block_truncate_and_move(file_recovery_t *file_recovery,
                                  alloc_data_t *list_search_space,
                                  const unsigned int blocksize,
                                  alloc_data_t **current_search_space, uint64_t *offset,
                                  unsigned char *buffer);

// ---------------------------------------------------------------------------------------
// Hand-over of finished files
// ---------------------------------------------------------------------------------------
// The temporary name ".0/f0001234.ext" of a new file.
void set_filename(file_recovery_t *file_recovery, struct qu_param *params);
// Final check, caps and minimum of a file with a temporary copy; paranoid 1 deletes a
// rejected copy, 2 leaves it open.
void file_finish_aux(file_recovery_t *file_recovery, struct qu_param *params,
                     const int paranoid);
// Called by a format's file check for each header of the file's own structure that the
// check vouches for (a ZIP's local entries that its central directory lists), at offset
// bytes from the file's start; ignored outside the final check of a finished file.
void file_check_member_header(const file_recovery_t *file_recovery, const uint64_t offset);
// The disk offsets, in increasing order, of the member headers of the file that the last
// file_finish2 kept past the blocks the search gave it (params->kept_end set); empty
// otherwise.  Such a header is part of that file and starts no file of its own; any other
// header over which the kept file runs still does.
const std::vector<uint64_t> &kept_member_headers(void);
// Keeps or rejects the file being carved and clears the record.
pfstatus_t file_finish2(file_recovery_t *file_recovery, struct qu_param *params,
                        const int paranoid, alloc_data_t *list_search_space);
// Abandons the file being carved (stop, read failure).
void file_recovery_aborted(file_recovery_t *file_recovery, struct qu_param *params,
                           alloc_data_t *list_search_space);
// Hand-over of the brute-force pass, whose files are written under their recorded names:
// 0 when nothing was in progress or the file was rejected (its blocks go back, its file
// is closed and removed, the record is cleared); 1 when kept (the block list is cut to the
// size, logged, reported and freed; the record keeps name and size); -1 when the check
// found an error at offset_error (the file stays open for the fragment search).
int file_finish_bf(file_recovery_t *file_recovery, struct qu_param *params,
                   alloc_data_t *list_search_space);

// Per-extension name counters and the recopy buffer live for the process; tests start
// from a known state with this.
void quarnelo_reset_counters_for_tests(void);

// ---------------------------------------------------------------------------------------
// Driver helpers
// ---------------------------------------------------------------------------------------
void params_reset(struct qu_param *params, const struct qu_options *options);
void status_inc(struct qu_param *params, const struct qu_options *options);
const char *status_to_name(const quarnelo_status_t status);
// Creates nothing and gives 0, the number of the report directory ".0".
unsigned int quarnelo_mkdir(const char *recup_dir, const unsigned int initial_dir_num);
void update_stats(file_stat_t *file_stats, const alloc_data_t *list_search_space);
void write_stats_log(const file_stat_t *file_stats);
