// velto_quarnelo.h - the carving engine's face towards the service: the search of a disk
// or partition, the result store of found files (session result kind 3) with the lost
// partitions met on the way, the listing of found files and of the formats, the choice of
// formats, and the recovery of found files into a target directory or a buffer.
#pragma once

#include <cstdint>
#include <string>

#include "carve/quarnelo.h"
#include "core/common.h"
#include "core/not_whole.h"
#include "core/velto_incident.h"
#include "core/velto_path.h"

#define velto_quarnelo_result_blocknum_max 1024
#define VELTO_QUARNELO_BLOCK_CAPACITY 204800
// The most blocks ever filled (one pointer of the array stays unused).
#define VELTO_QUARNELO_BLOCKS_USABLE 1023

// Scopes of a search.
#define QUARNELO_SEARCHSCOPE_WHOLE 0
#define QUARNELO_SEARCHSCOPE_UNALLOCATED 1

// One search: made zeroed, freed at its end.
typedef struct quarnelo_context_struct {
    char recup_dir[256]; // left empty: the report directory is ".0"
    struct qu_param params;
    struct qu_options options;
    disk_t *scanned_disk;           // the read cache made for this search
    partition_t *scanned_partition; // the caller's, or the whole-disk partition
    alloc_data_t list_search_space;
} quarnelo_context_t;

// One found file.
typedef struct velto_quarnelo_meta_file_struct {
    alloc_list_t location;  // head: the file's first byte; list: private copy of its runs
    file_stat_t *file_stat; // the format's counter entry during the search that found it
    int32_t time;
    uint64_t file_size;
    const char *extension; // static text, not owned
    char filename[64];     // final name, as a rule "file%d.%s"
} velto_quarnelo_meta_file_t;

typedef struct velto_quarnelo_meta_block_struct {
    velto_quarnelo_meta_file_t *meta_files; // block_capacity records
} velto_quarnelo_meta_block_t;

typedef struct velto_quarnelo_result_struct {
    void *p_file_check_list; // unused, cleared when the result is reused
    uint32_t capacity;       // block_num * block_capacity
    uint32_t result_num;     // records stored
    uint32_t block_num;
    uint32_t block_capacity;
    velto_quarnelo_meta_block_t **blocks; // velto_quarnelo_result_blocknum_max pointers
    list_part_t *list_lost_partitions;    // owned
    // The disk whose lost partitions the list holds: a search of another disk starts the
    // list afresh.
    const disk_t *lost_partitions_disk;
} velto_quarnelo_result_t;

// One row of the format listing.
typedef struct velto_quarnelo_extension_struct {
    uint32_t extension_no;
    const char *extension;
    const char *description;
    unsigned int enabled;
    uint32_t searched_num; // always 0
} velto_quarnelo_extension_t;

// Searches the whole disk (partition NULL) or one partition.  The caller sets the
// session's scanned disk (and partition) first.  A non-zero scope searches only the free
// space of a FAT, exFAT or NTFS partition, in blocks of its cluster size; such a partition
// whose used space cannot be worked out is refused through the session's error record.
void velto_quarnelo_search(disk_t *disk, partition_t *partition,
                           const unsigned int carve_free_space_only);

// The session's result made ready for a new search (a carving result is reused in place).
void velto_session_init_quarnelo_search_result(void);
void velto_session_free_quarnelo_search_result(void *result);
// The add-file hook of the hand-over.
void velto_quarnelo_addfile_to_result(const file_recovery_t *file_recovery);
// Record i of the store, or NULL when it does not exist.
velto_quarnelo_meta_file_t *velto_quarnelo_record(const velto_quarnelo_result_t *result,
                                                   const uint32_t i);

uint32_t list_quarnelo_searched_files(velto_path_t *files, const uint32_t from,
                                      const uint32_t file_num, velto_incident_t *incident,
                                      const velto_quarnelo_result_t *result);
uint32_t velto_quarnelo_list_extensions(velto_quarnelo_extension_t *extensions,
                                        const uint32_t extension_capacity,
                                        velto_incident_t *incident);
void velto_quarnelo_enable_search_extensions(const uint32_t *extension_nos,
                                             const uint32_t extension_nos_num,
                                             velto_incident_t *incident);
uint32_t velto_get_quarnelo_search_ext_nums(velto_quarnelo_extension_t *extension_nums,
                                            const uint32_t extension_nums_capacity,
                                            velto_incident_t *incident);

partition_t *new_whole_disk(const disk_t *disk);
list_part_t *init_list_part(disk_t *disk, const struct qu_options *options);

// Recovery.  Every copy reads a found file by its recorded runs (file_found.h), and
// writes it under the target directory (code page 936, as the file functions take it)
// without ever replacing a file: a name in use gets " (2)", " (3)", ... before its
// extension.  The range copy returns the number of files written whole (a stop ends it
// after the file in progress); files that could not be written are reported through
// incident once the copy is done, and what was written of them stays.  A file written
// whole that its format's whole-file check refuses (found_check.h) is named in the logs
// and counts as written.  A found-file
// number the result does not hold is refused with an error that names it (the
// chosen-number copy checks every number before it writes anything).
uint32_t recovery_quarnelo_searched_files(const char *target_dir, const uint32_t lots_num,
                                          const uint32_t from, const uint32_t file_num,
                                          velto_incident_t *incident,
                                          const velto_quarnelo_result_t *result);
uint32_t recovery_quarnelo_choosed_files(const char *target_dir, const uint32_t *file_nos,
                                         const uint32_t file_nos_num,
                                         velto_incident_t *incident);
uint32_t recovery_quarnelo_file_to_buff(const uint32_t file_no, char *buff,
                                        const uint32_t buff_length, velto_incident_t *incident,
                                        const velto_quarnelo_result_t *result);
// Writes the filesize bytes of a found file, read by its block list location, into a new
// file target_dir + name (both code page 936; name may lead through folders, joined with
// "/", each made one safe component and created when missing); 0 when every byte was read
// and written, -1 otherwise.
int velto_quarnelo_recovery_file(disk_t *disk, const char *target_dir, const char *name,
                                 const alloc_list_t *location, const uint64_t filesize);
// What a copy of velto_quarnelo_recovery_file came to: the bytes that reached the file,
// whether a file is left (path, code page 936, is the one made or tried) and, when the copy
// failed, why (detail: the system's words, or what failed).
struct quarnelo_copy_outcome_t {
    uint64_t written = 0;
    bool kept = false;
    std::string path;
    not_whole_reason reason = NOT_WHOLE_OTHER;
    std::string detail;
};
// velto_quarnelo_recovery_file, telling outcome (may be NULL) what it came to.
int quarnelo_recovery_file_outcome(disk_t *disk, const char *target_dir, const char *name,
                                   const alloc_list_t *location, const uint64_t filesize,
                                   quarnelo_copy_outcome_t *outcome);
// UTF-8 to GB2312 into outbuf (256 bytes, not terminated by the conversion): the bytes
// still free, or -1.
int utf8_to_gbk(const char *inbuf, char *outbuf);
// Removes every c from s in place.
void squeeze(char *s, const int c);
// A found file's name as one path component: backslashes removed, separators, control
// characters, "." and ".." neutralised, never empty.
void quarnelo_name_component(const char *name, char *out, const size_t out_size);
