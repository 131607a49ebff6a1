// exfat_dir.h - the exFAT directory reader: live and deleted file sets, and the copy of one
// file (allocation table, free clusters after a cleared first cluster, clusters in order).
#pragma once

#include <cstdint>
#include <iconv.h>
#include <unordered_map>

#include "browse/dir.h"
#include "browse/fat_dir.h"
#include "fs/exfat.h"

// The reader's private state.
struct exfat_dir_struct {
    struct exfat_super_block *boot_sector; // owned, 512 bytes
    iconv_t cd;                            // UTF-16LE to UTF-8, or (iconv_t)-1
    uint32_t bitmap_cluster;               // first cluster of the allocation bitmap, 0: none found
    uint64_t bitmap_length;                // its length in bytes
    candidate_check guess;                 // for deleted files cut by a cluster in use
    first_cluster_index *owners;           // owned; NULL: no cluster is known as another's
    // The folders listed so far that are stored contiguous (NoFatChain): first cluster ->
    // size in bytes. Such a folder has no FAT chain, and is read in a row when entered.
    std::unordered_map<uint32_t, uint64_t> *contiguous_folders;
};

dir_partition_t dir_partition_exfat_init(disk_t *disk, const partition_t *partition,
                                         dir_data_t *dir_data, const int verbose);
// Appends the file sets of the directory at first_cluster (0: the root) to list. Its
// clusters follow the FAT chain, or lie in a row as its size takes when a listing before
// named it as a folder stored contiguous; a chain that comes back to a cluster is read once
// round.
int exfat_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
              const unsigned long int first_cluster, struct mv_list_head *list);
int exfat_copy(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
               const file_info_t *file);
void dir_partition_exfat_close(dir_data_t *dir_data);
// 1 when first_cluster names a directory: 0 for the root, otherwise a cluster of the volume
// (not the root's) whose first sector holds only directory entries up to its end mark.
int exfat_is_dir(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                 const unsigned long int first_cluster);
// 1 when the allocation table can be read from its first sector to its last.
int exfat_table_readable(disk_t *disk, const partition_t *partition, dir_data_t *dir_data);
// The FAT entry of cluster, the FAT at fat_offset bytes into the partition; 0 on a read
// failure.
unsigned int exfat_get_next_cluster(disk_t *disk, const partition_t *partition,
                                    const uint64_t fat_offset, const unsigned int cluster);
// Appends the file sets found in size bytes of directory entries to list.
void exfat_parse_entries(const unsigned char *buffer, const size_t size, const unsigned int param,
                         iconv_t cd, struct mv_list_head *list);
// 1 when cluster n is marked in use in the allocation bitmap of the reader's volume (or,
// without a bitmap found, when its FAT entry is not 0); a bitmap that cannot be read
// counts as in use.
int exfat_cluster_in_use(disk_t *disk, const partition_t *partition,
                         const struct exfat_dir_struct *ls, const uint32_t n);
// Walks the clusters of a file of the reader's volume (see walk_clusters in fat_dir.h). A
// live file follows its FAT chain, or its clusters in a row when its stream says it has no
// chain (FILE_STATUS_CONTIGUOUS). A deleted file's clusters are free only where the
// allocation bitmap says so: one whose chain was left in place (Windows clears only the
// in-use bits of the entry set and the bitmap) is read along that chain while each next
// cluster is free; one whose chain is gone (a first cluster whose entry is 0, as a driver
// that zeroes the chain leaves it) or that has none is read in order while free. One whose
// chain is gone is written as its guess past the clusters in use reads when the reader has
// a check (exfat_set_candidate_check), which tells whether it counts as written; one stored
// contiguous gets no guess: its clusters lay in a row, so a cluster in use among them ends
// it (skipping it could only shift the file's bytes).
// Each of these ends where the claims on its clusters decided, as the reader's index tells
// (exfat_set_first_cluster_index, fat_claims.h).
int exfat_walk_file(disk_t *disk, const partition_t *partition,
                    const struct exfat_dir_struct *ls, const file_info_t *file,
                    file_piece_sink sink, void *context, walk_outcome *outcome = nullptr);
// Finds and decides the claims of the sealed index's deleted files over the reader's
// volume (fat_claims.h), along kept chains where they are; false when stop (may be NULL)
// asked to give up.
bool exfat_decide_claims(disk_t *disk, const partition_t *partition, dir_data_t *dir_data,
                         first_cluster_index &index, bool (*stop)());
// The check the reader's copies hand their guesses to (none: no guess is tried).
void exfat_set_candidate_check(dir_data_t *dir_data, const candidate_check &check);
// The index of the volume's first clusters that the reader's copies of deleted files
// follow; the reader owns it from then on (NULL drops it).
void exfat_set_first_cluster_index(dir_data_t *dir_data, first_cluster_index *index);
