// filegen.h - the recogniser framework: format records, the format list's row type, the
// per-search statistics, the file being carved, the signature index and the helpers that
// every format unit shares.
//
// The search space and block-list records (alloc_data_t, alloc_list_t) live here too: the
// file being carved holds its block list by value, so they are needed by every unit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/mv_list.h"

// ---------------------------------------------------------------------------------------
// Search space and block lists (operations in the carving engine)
// ---------------------------------------------------------------------------------------
typedef struct file_stat_struct file_stat_t;
typedef struct file_recovery_struct file_recovery_t;
typedef struct file_hint_struct file_hint_t;
typedef struct file_enable_struct file_enable_t;

// One range of the search space; the list head is an alloc_data_t whose range is unused.
typedef struct alloc_data_struct {
    struct mv_list_head list;
    uint64_t start;         // first byte
    uint64_t end;           // last byte, included
    file_stat_t *file_stat; // header mark at start, or NULL
    unsigned int data;      // 1 for every range made
} alloc_data_t;

// One run of a carved file; also the head of a file's block list (whose start is the
// header's disk offset).
typedef struct alloc_list_struct {
    struct mv_list_head list;
    uint64_t start;
    uint64_t end; // included
    unsigned int data; // 1 file data, 0 taken but not part of the content
} alloc_list_t;

// ---------------------------------------------------------------------------------------
// Check results and callbacks
// ---------------------------------------------------------------------------------------
typedef enum {
    DC_SCAN = 0,
    DC_CONTINUE = 1,
    DC_STOP = 2,
    DC_ERROR = 3,
} data_check_t;

// Accepts (non-zero) after reset_file_recovery(file_recovery_new) and setting at least its
// extension; refuses with 0 and leaves file_recovery_new untouched.  buffer holds
// buffer_size valid bytes from the candidate block on.
typedef int (*header_check_t)(const unsigned char *buffer, const unsigned int buffer_size,
                              const unsigned int safe_header_only,
                              const file_recovery_t *file_recovery,
                              file_recovery_t *file_recovery_new);
// buffer: the previous block then the current one; file_size counts the bytes before
// the current block during the call.
typedef data_check_t (*data_check_fn_t)(const unsigned char *buffer,
                                        const unsigned int buffer_size,
                                        file_recovery_t *file_recovery);
typedef void (*file_check_fn_t)(file_recovery_t *file_recovery);
typedef void (*file_rename_fn_t)(file_recovery_t *file_recovery);
typedef void (*register_header_check_fn_t)(file_stat_t *file_stat);

// ---------------------------------------------------------------------------------------
// Format records
// ---------------------------------------------------------------------------------------
// One constant record per format, never changed at run time.
struct file_hint_struct {
    const char *extension;
    const char *description;
    uint64_t max_filesize; // 0 = no limit
    int recover;           // 1 found files are kept; 0 recognised only to delimit data
    unsigned int enable_by_default;
    register_header_check_fn_t register_header_check; // NULL while the unit is not built
};

// A format's largest size: 0 means no limit.  True while a file of size bytes may still
// take a block of bs bytes into what its checks read.
static inline bool below_max_filesize(const uint64_t max_filesize, const uint64_t size,
                                      const uint64_t bs) {
    return max_filesize == 0 || size + bs < max_filesize;
}
// True once a file of size bytes has reached its format's largest size.
static inline bool at_max_filesize(const uint64_t max_filesize, const uint64_t size) {
    return max_filesize != 0 && size >= max_filesize;
}

// One row of the format list; the closing row has no file_hint and enable 0.
struct file_enable_struct {
    const file_hint_t *file_hint;
    unsigned int enable;
};

// Per enabled format and per search; the array closes with a record without file_hint.
struct file_stat_struct {
    unsigned int not_recovered;
    unsigned int recovered;
    const file_hint_t *file_hint;
};

#define FILE_RECOVERY_FILENAME_SIZE 2048

// The file being carved.  Widths are binding for the units: time is 32-bit.
struct file_recovery_struct {
    char filename[FILE_RECOVERY_FILENAME_SIZE];
    alloc_list_t location;
    file_stat_t *file_stat; // NULL when no file is in progress
    FILE *handle;           // its bytes read back from the disk, formats with recover 1 only
    int32_t time;           // seconds since 1970-01-01 UTC, 0 unknown
    uint64_t file_size;
    const char *extension;
    uint64_t min_filesize;
    uint64_t offset_ok;
    uint64_t offset_error;
    uint64_t extra;
    uint64_t calculated_file_size;
    data_check_fn_t data_check;
    file_check_fn_t file_check;
    file_rename_fn_t file_rename;
    uint64_t checkpoint_offset;
    int32_t checkpoint_status;
    uint32_t blocksize;
    uint32_t flags;
};

// Clears every field but blocksize: empty name, empty block list, no callbacks.
void reset_file_recovery(file_recovery_t *file_recovery);

// ---------------------------------------------------------------------------------------
// Signature index
// ---------------------------------------------------------------------------------------
// One registered signature.
typedef struct file_check_struct {
    struct mv_list_head list;   // registration list, later one bucket of a node
    const unsigned char *value; // not owned
    uint32_t length;            // at least 1
    uint32_t offset;
    uint32_t probe;             // index into value of the byte tested before the whole
    header_check_t header_check;
    file_stat_t *file_stat;
} file_check_t;

// One index node: the byte at offset picks one of 256 buckets.
typedef struct file_check_list_struct {
    file_check_t file_checks[256]; // only the list member of each bucket head is used
    struct mv_list_head list;
    uint32_t offset;
} file_check_list_t;

// The index (nodes in ascending offset); only its list member is used.
extern file_check_list_t file_check_list;
// The registration list, sorted; empty outside init_file_stats.
extern struct mv_list_head file_check_plist;

// Registers one signature; called by the units' registration functions inside
// init_file_stats.
void register_header_check(const unsigned int offset, const void *value,
                           const unsigned int length, header_check_t header_check,
                           file_stat_t *file_stat);
// While a thread has a sink set (NULL clears it), its registrations go to that list, kept
// in the same order, instead of the registration list: a private index built beside a
// search's (file_kind.cpp) without touching it.
void set_header_check_sink(struct mv_list_head *sink);
// Builds the statistics array of the enabled rows (closed by a record without file_hint)
// and the index of their signatures.  The caller frees the array with free().
file_stat_t *init_file_stats(file_enable_t *files_enable);
// Empties the index.
void free_header_check(void);
// Number of index nodes and of placed signatures (for logs and tests).
unsigned int header_check_node_count(void);

// The index packed for the lookup, rebuilt from the lists at the end of every index
// build and emptied with them: per node its offset, a bit per byte value whose bucket holds
// signatures, and where each bucket's signatures start in one array, in the lists' order.
// The lists stay the index's own record; this copy only saves the lookup a walk of lists
// whose heads lie 14 KiB apart per node.
typedef struct header_index_entry_struct {
    const unsigned char *value;
    uint32_t offset;
    uint32_t length;
    uint32_t probe;
    unsigned char probe_value;
    header_check_t header_check;
    file_check_t *file_check;
} header_index_entry_t;

typedef struct header_index_struct {
    uint32_t node_count;
    const uint32_t *offsets;          // node_count, ascending
    const uint64_t *present;          // 4 words per node
    const uint32_t *first;            // 257 per node: bucket b is [first[b], first[b + 1])
    const header_index_entry_t *entries; // NULL while no index is built
} header_index_t;
extern header_index_t header_index;

// The lookup at one candidate position: the first signature whose bytes match and whose
// header check accepts, or NULL.  Signatures that reach past buffer_size are never
// compared.  file_recovery_new->file_stat is left to the caller.
static inline file_check_t *header_check_lookup(const unsigned char *buffer,
                                                const unsigned int buffer_size,
                                                const unsigned int safe_header_only,
                                                const file_recovery_t *file_recovery,
                                                file_recovery_t *file_recovery_new) {
    if (header_index.entries != nullptr) {
        const uint32_t count = header_index.node_count;
        for (uint32_t n = 0; n < count; n++) {
            const uint32_t at = header_index.offsets[n];
            if (at >= buffer_size)
                break; // nodes stand in ascending offset
            // The search asks the next block next: the bytes far ahead that it will look
            // at then are fetched now, as each lies in a cache line of its own.
            if (at >= 1024)
                __builtin_prefetch(buffer + at + 512);
            const unsigned int b = buffer[at];
            if (((header_index.present[4 * n + (b >> 6)] >> (b & 63)) & 1) == 0)
                continue;
            const uint32_t *first = header_index.first + 257 * n;
            for (uint32_t i = first[b], end = first[b + 1]; i < end; i++) {
                const header_index_entry_t &e = header_index.entries[i];
                if ((uint64_t)e.offset + e.length > buffer_size)
                    continue;
                // The bucket has matched one byte.  One more byte, tested before the
                // comparison of the whole, turns most other signatures away without a
                // call: the last one that is not zero, as zeros fill most of a disk's
                // free space.
                if (e.length > 1 && (buffer[e.offset + e.probe] != e.probe_value ||
                                     std::memcmp(buffer + e.offset, e.value, e.length) != 0))
                    continue;
                if (e.header_check(buffer, buffer_size, safe_header_only, file_recovery,
                                   file_recovery_new) != 0)
                    return e.file_check;
            }
        }
        return nullptr;
    }
    struct mv_list_head *node_pos;
    mv_list_for_each(node_pos, &file_check_list.list) {
        const file_check_list_t *node = mv_list_entry(node_pos, file_check_list_t, list);
        if (node->offset >= buffer_size)
            break; // nodes stand in ascending offset
        const struct mv_list_head *bucket = &node->file_checks[buffer[node->offset]].list;
        for (const struct mv_list_head *pos = bucket->next; pos != bucket; pos = pos->next) {
            file_check_t *fc = mv_list_entry(const_cast<struct mv_list_head *>(pos),
                                             file_check_t, list);
            if ((uint64_t)fc->offset + fc->length > buffer_size)
                continue;
            if (fc->length > 1 &&
                (buffer[fc->offset + fc->probe] != fc->value[fc->probe] ||
                 std::memcmp(buffer + fc->offset, fc->value, fc->length) != 0))
                continue;
            if (fc->header_check(buffer, buffer_size, safe_header_only, file_recovery,
                                 file_recovery_new) != 0)
                return fc;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Helpers shared by the units
// ---------------------------------------------------------------------------------------
// file_allow_nl modes
#define NL_BARENL (1 << 0)
#define NL_CRLF (1 << 1)
#define NL_BARECR (1 << 2)

// DC_STOP once file_size + buffer_size/2 reaches calculated_file_size.
data_check_t data_check_size(const unsigned char *buffer, const unsigned int buffer_size,
                             file_recovery_t *file_recovery);
// Shorter than calculated_file_size: rejected; else cut to calculated_file_size.
void file_check_size(file_recovery_t *file_recovery);
// Shorter than calculated_file_size: rejected; else unchanged.
void file_check_size_min(file_recovery_t *file_recovery);
// Longer than calculated_file_size: cut to it.
void file_check_size_max(file_recovery_t *file_recovery);

// Ends the file after its last footer (plus extra_length bytes), or rejects it.
void file_search_footer(file_recovery_t *file_recovery, const void *footer,
                        const unsigned int footer_length, const unsigned int extra_length);
// Stream offset of the last footer ending at or before offset (bytes past offset read as
// zero), or 0.
uint64_t file_rsearch(FILE *handle, const uint64_t offset, const void *footer,
                      const unsigned int footer_length);
// Stream offset of the first footer at or after offset, or 0.
uint64_t file_rsearch_front_end(FILE *handle, const uint64_t offset, const void *footer,
                                const unsigned int footer_length);
// Extends file_size over one line end that follows the file.
void file_allow_nl(file_recovery_t *file_recovery, const unsigned int nl_mode);

// Puts text from buffer into the recorded name (nothing on disk is touched).  Returns -1
// when buffer_size is negative, else 0.
int file_rename(file_recovery_t *file_recovery, const void *buffer, const int buffer_size,
                const int offset, const char *new_ext, const int append_original_ext);
// As file_rename with UTF-16LE text (the low byte of each character, up to a zero one);
// the recorded extension stays.  Only the recorded name changes.
int file_rename_unicode(file_recovery_t *file_recovery, const void *buffer,
                        const int buffer_size, const int offset, const char *new_ext,
                        const int append_original_ext);

// Disk offset of the first header ignored inside the file in progress, 0 = none.
extern uint64_t offset_skipped_header;
// Records the new file's start as the skipped header (NULL or a start of 0 clears it).
void header_ignored(const file_recovery_t *file_recovery_new);
// 1 when the header met inside the current file may start a new file, 0 to ignore it.
int header_ignored_adv(const file_recovery_t *file_recovery,
                       const file_recovery_t *file_recovery_new);
// 64-bit seek: 0, or negative on failure.
int my_fseek(FILE *stream, const int64_t offset, const int whence);
// Reads up to size bytes from the start of the file at the recorded name, for the renames
// that reopen the found file; returns the count read, 0 when no such file opens.
size_t file_read_recorded(const file_recovery_t *file_recovery, void *buffer, const size_t size);

// Moves the search back to a skipped header (nothing in the search calls it).
void get_prev_location_smart(alloc_data_t *list_search_space,
                             alloc_data_t **current_search_space, uint64_t *offset,
                             const uint64_t prev_location);
