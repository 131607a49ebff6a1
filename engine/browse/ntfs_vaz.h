// ntfs_vaz.h - the NTFS deleted-file scan: the MFT walked in the order of its bitmap,
// each chosen record parsed into a scan record, the recoverable share of every data
// stream estimated, paths rebuilt from the parent references, and the entries handed to
// the session as the NTFS scan result. Also the undelete of one entry into files or
// into memory.
//
// Freed records are crafted input as far as this code knows: every field read from a
// record is checked against the record's own bounds before it is used.
#pragma once

#include <cstdint>

#include "browse/dir.h"
#include "browse/ntfs_lib.h"

// One $FILE_NAME of a scan record.
typedef struct {
    struct mv_list_head list;
    const ntfschar *uname; // inside the record copy
    int uname_len;         // characters
    uint64_t size_alloc;
    uint64_t size_data;
    uint32_t flags;
    int32_t date_c; // creation
    int32_t date_a; // last data change
    int32_t date_m; // last MFT change
    int32_t date_r; // last access
    char *name;     // UTF-8 (libntfs-3g's multibyte form), or NULL
    int name_space;
    uint64_t parent_mref;
    char *parent_name; // always NULL
} filename;

// One $DATA attribute of a scan record.
typedef struct {
    struct mv_list_head list;
    char *name; // the stream name, NULL for the unnamed stream
    const ntfschar *uname;
    int uname_len;
    int resident;
    int compressed;
    int encrypted;
    uint64_t size_alloc;
    uint64_t size_data;
    uint64_t size_init;
    uint64_t size_vcn;
    runlist_element *runlist; // owned; NULL for a resident value or when decoding failed
    uint32_t percent;
    const void *data; // a resident value inside the record copy
} data;

// One MFT record as the scan sees it.
typedef struct {
    uint64_t inode;
    int32_t date;
    // The latest time the record keeps of its file's writing: its standard information's
    // data and record change times, and those of its names.
    int32_t written;
    struct mv_list_head name; // filename records
    struct mv_list_head data; // data records
    char *pref_name;          // borrowed from a filename record
    char *pref_pname;         // always NULL
    uint64_t max_size;
    int attr_list;
    int directory;
    MFT_RECORD *mft; // the record copy, fixups applied
    uint64_t parent_mref;
} ufile;

// Parent-path map value: a directory's record number, its parent's and its long name.
// The sequence numbers tell whether a reference still names this directory.
typedef struct data_struct_s {
    int32_t key;
    int32_t parent_mref;
    char number[256];
    uint16_t sequence;        // the record's sequence number
    uint16_t parent_sequence; // the sequence number in its parent reference
    int32_t in_use;           // 1 for a live directory, 0 for a deleted one
} data_struct_t;

// The service's scan: the records the $MFT bitmap marks free (deleted files). Stores
// the result in the session; returns the mount's result (DIR_PART_OK or DIR_PART_EIO).
int ntfs_undelete_part(disk_t *disk_car, const partition_t *partition, const int verbose,
                       char **current_cmd);
// The same over every record, live ones included.
int velto_ntfs_undelete_part(disk_t *disk_car, const partition_t *partition, const int verbose,
                             char **current_cmd);

// Reads and parses one record; read_record also puts directories into the parent map.
ufile *read_record(ntfs_volume *vol, long long record);
ufile *velto_read_record(ntfs_volume *vol, long long record);
void free_file(ufile *file);
// Sets every stream's percent and returns the largest (0 to 100).
unsigned int calc_percentage(ufile *file, ntfs_volume *vol);
// The listed entry of one stream.
file_info_t *ufile_to_file_data(const ufile *file, const data *d);

// Writes every data stream of the entry's record under dest, each up to its data size and
// never past it; 0, or -2 on failure. A stream's bytes are those of its clusters that
// $Bitmap still marks free: at the first cluster that another file took since the
// deletion (or that is not known free, or not mapped) the stream ends, and the file
// counts as failed. Bytes past a stream's initialized size are zeros. The scan's claims
// (browse/ntfs_claims.h; NULL: none) decide the streams that another deleted record
// claims: one written over is not written, one that another record owns a part of ends
// before that part, and one that nothing decides is written as read; each counts as
// failed. A stream's file is created on its first bytes: one of which nothing could be
// read leaves no file, one cut short keeps what was read, and one that a failing target
// left empty is removed. Each failure is named by report_not_whole (core/not_whole.h),
// once per call.
// A stream that no claim failed counts as written only when its content vouches for it
// as its name's format asks (start_signature.h): a format with a whole-file check, that
// check on its read (vouching's answers, or asked now; with no check installed, its start);
// a format with a fixed start, that start in its first cluster; a text, every cluster read
// as text. A stream read whole that does not show it is written as read, and one whose
// text stops at a later cluster ends before it; either counts as failed. A resident
// stream's bytes are its record's own.
struct ntfs_claims;
struct ntfs_vouching;
int velto_undelete_file(ntfs_volume *vol, const file_info_t *file_info, const char *dest,
                        const ntfs_claims *claims = nullptr, ntfs_vouching *vouching = nullptr);
// The content of the entry's streams placed one after another in buffer, as the file
// form writes them. Returns the bytes placed; 0 on failure, with *failure the reason and
// *code -1 (a stream that the file form would write cut short, or would count as failed
// for a claim, is such a failure), or -100 when the buffer is too small ("buff is
// insufficient").
uint32_t velto_undelete_file_to_buffer(ntfs_volume *vol, const file_info_t *file_info,
                                       char *buffer, uint32_t size, const char **failure,
                                       int *code, const ntfs_claims *claims = nullptr,
                                       ntfs_vouching *vouching = nullptr);
// The local path of one stream below dest, relative to it: directory part (the entry name
// up to its last "/"), file part and stream, each disk name one safe component.
// At most 255 bytes before the stream part.
void create_pathname(const char *dir, const char *name, const char *stream, char *buffer,
                     unsigned int size);
// Writes size bytes; a short write is retried once for the rest. Returns the total.
unsigned int write_data(FILE *out, const void *buffer, unsigned int size);
