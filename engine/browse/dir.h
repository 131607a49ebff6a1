// dir.h - the directory-reader layer shared by the FAT, exFAT and NTFS readers: the reader
// state, listed entries, listing order and logs, whole-partition walks, and the creation
// of local directories and files under a target directory.
//
// Local files: a name read from a disk is never trusted as a path. Every component of the
// part of a path that follows the target directory passes local_component: "/" and "\"
// cannot occur in it, "." and ".." become "_", control characters become "_", a drive
// prefix ("C:") loses its colon, and it is never empty. So every file written stays under
// the target directory. A reader that joins a disk name into current_directory passes it
// through local_component first, so that one name stays one component.
//
// Beneath the target: every folder and file under the target directory is made and opened
// from the target's own descriptor, one component at a time, never through a link (the
// platform's *_beneath calls). The target itself, the caller's choice, may be reached
// through links; a link found below it is refused: nothing is written through it, the
// engine log names it ("Refused: '...' is a link inside the target ..."), and
// local_refusal / local_refusal_take give that text. Folders are made 0700 and files 0600,
// owned by the target directory's owner. Files written are reopened, removed and dated the
// same way (open_local_read, unlink_local, set_date_local), never by their whole name.
//
// Collisions: fopen_local never replaces a file that already exists. The later file gets
// a distinct name: " (2)", " (3)", ... before its extension ("a.txt", "a (2).txt"). A
// directory that would take the place of a file (or the reverse) is renamed the same way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/common.h"
#include "core/mv_list.h"

// Option bits of dir_data_t.param.
#define DIR_PARAM_DELETED 1u   // list deleted entries too (FAT, exFAT)
#define DIR_PARAM_FAT12 2u     // first clusters are 12 bits
#define DIR_PARAM_FAT16 4u     // first clusters are 16 bits
#define DIR_PARAM_FULL_PATH 8u // the listing log prefixes each name with its directory
#define DIR_PARAM_STREAMS 16u  // the NTFS reader lists named data streams as entries

// file_info_t.status bits.
#define FILE_STATUS_DELETED 1u
#define FILE_STATUS_ADS 4u // an NTFS named data stream
#define FILE_STATUS_CONTIGUOUS 8u // exFAT: clusters in a row, no FAT chain (NoFatChain)

// Results of a reader's init.
typedef enum {
    DIR_PART_OK = 0,
    DIR_PART_EIO = -1,    // the file system cannot be opened
    DIR_PART_ENOSYS = -2, // the reader is not built into this system
    DIR_PART_ENOIMP = -3, // no reader exists for this kind of file system
} dir_partition_t;

// One listed entry; the list owns the entries and each entry owns its name.
typedef struct {
    struct mv_list_head list;
    char *name;              // UTF-8 (the NTFS scan: the process's multibyte code page)
    uint32_t st_ino;         // first cluster (FAT, exFAT) or MFT record number (NTFS)
    uint64_t st_parent_mref; // NTFS scan: parent reference (record in the low 48 bits)
    uint32_t st_mode;        // POSIX layout: 0x4000 directory, 0x8000 file, rwx bits
    uint32_t st_uid;
    uint32_t st_gid;
    uint64_t st_size;
    int32_t mv_atime;
    int32_t mv_mtime;
    int32_t mv_ctime;
    uint32_t status; // FILE_STATUS_DELETED, FILE_STATUS_ADS
    // FAT and exFAT: when the entry was made on the volume and when its file was last
    // written, in 10 ms steps (entry_stamp in fat_dir.h); 0 where the entry leaves it unset.
    uint64_t made_stamp;
    uint64_t written_stamp;
} file_info_t;

typedef struct dir_data dir_data_t;

// The state of one opened directory reader. The caller owns the record; the reader's init
// fills it and close releases only what the reader put in private_dir_data.
struct dir_data {
    void *display; // unused; always NULL
    char current_directory[1024]; // "/" at the root, components joined with "/"
    uint32_t current_inode;       // FAT/exFAT: first cluster (0 = root); NTFS: record (5 = root)
    int32_t verbose;
    uint32_t param;        // DIR_PARAM_*
    uint32_t capabilities; // 1 FAT and exFAT, 2 NTFS
    // Appends the entries of directory inode to list; 0, or -1 when it cannot list at all.
    int (*get_dir)(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                   const unsigned long int inode, struct mv_list_head *list);
    // Copies the entry's data into the local file local_dir + current_directory; 0 on
    // success, negative on failure.
    int (*copy_file)(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                     const file_info_t *file);
    void (*close)(dir_data_t *dir_data);
    char *local_dir; // prefix of local output names, or NULL
    void *private_dir_data;
};

// Unlinks and frees every entry and its name; returns how many it freed.
unsigned int delete_list_file(struct mv_list_head *list);
// Listing order: directories first ("." then ".." then by name), then the rest by name.
int filesort(const struct mv_list_head *a, const struct mv_list_head *b);
// Ten-character mode text ("drwxr-xr-x") and a terminator into an 11-byte buffer.
void mode_string(const unsigned int mode, char *str);
// The listing into the engine log (level 8); 1 when some modification time lies in the
// local years 2000 to 2014, else 0.
int dir_aff_log(const dir_data_t *dir_data, const struct mv_list_head *list);
// The same listing in another line layout, after the partition line.
int log_list_file(const disk_t *disk, const partition_t *partition, const dir_data_t *dir_data,
                  const struct mv_list_head *list);
// Logs the partition line, then directory inode and every directory below it; 0, or 1
// when the walk's guard of 256 nested directories was full.
int dir_whole_partition_log(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                            const unsigned long int inode);
// Copies every regular file below directory inode into the working directory.
// dir_data->local_dir receives a buffer the caller frees.
void dir_whole_partition_copy(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                              const unsigned long int inode);

// Replaces each byte 0x01-0x1F and each of " * + , : ; < = > ? [ \ ] | with "_" in at most
// n bytes of src, drops trailing blanks and dots ("_" when only those were left); dst holds
// n + 1 bytes. Returns the length. This is the repair applied to a name the local file
// system refuses.
unsigned int filename_convert(char *dst, const char *src, const unsigned int n);
// One safe path component from at most n bytes of a name read from a disk (the rule at the
// top); dst holds n + 1 bytes (n >= 1). Returns the length, never 0.
unsigned int local_component(char *dst, const char *src, const unsigned int n);
// A '/'-separated path read from a disk with each component made safe (local_component,
// then filename_convert). The caller frees the result.
char *gen_local_filename(const char *name);
// Creates localroot + pathname and every missing directory above it. localroot (the
// target directory, the caller's choice) is taken as it is; each component of pathname is
// made safe. Without localroot the whole path is taken as it is. Returns the path used,
// which the caller frees.
char *mkdir_local(const char *localroot, const char *pathname);
// Creates the directories that lead to filename (everything before its last "/").
void mkdir_local_for_file(const char *filename);
// Creates and opens for binary writing localroot + filename (components as in
// mkdir_local), never replacing an existing file. *localfilename receives the path tried
// last, which the caller frees whether or not a stream came back.
FILE *fopen_local(char **localfilename, const char *localroot, const char *filename);
// The file localfilename (a path fopen_local gave under localroot) opened for reading,
// walked from localroot as fopen_local walks; a descriptor (closed with _close), or -1.
int open_local_read(const char *localroot, const char *localfilename);
// Removes it; 0 or -1 (errno).
int unlink_local(const char *localroot, const char *localfilename);
// set_date for a file or folder under localroot that fopen_local or mkdir_local gave;
// 0, or -1 (logged).
int set_date_local(const char *localroot, const char *localfilename, time_t actime,
                   time_t modtime);
// The refusal of the last fopen_local or mkdir_local of this thread ("" when it met no
// link); the first refusal of this thread since local_refusal_clear (which an operation
// that writes under a target calls as it starts), for its answer.
const char *local_refusal();
void local_refusal_clear();
const char *local_refusal_first();
// Closes a stream that fopen_local opened; *empty receives whether the file holds no byte
// once closed (what a target that is full leaves of a file whose first write failed), and
// *size (when given, and when it can be read) the bytes it holds. The size is read through
// the open file, never by its name, which is in code page 936. 0, or EOF when the close
// failed.
int fclose_local(FILE *stream, bool *empty, uint64_t *size = nullptr);
// Does nothing; returns 0.
int set_mode(const char *pathname, unsigned int mode);
