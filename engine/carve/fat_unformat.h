// fat_unformat.h - the unformat pass: on a FAT volume whose boot sector and tables are
// lost, the places of its subdirectories give the cluster size and the start of the data
// area; every subdirectory cluster met is then read, and the files it lists are copied,
// contiguously from their first cluster, into the report directory:
//
//     <report>/inode_<d>/<name>                 a file of the directory whose cluster is d
//     <report>/inode_<d>/f<sector>-<name>       the same when <name> is there already
//     <report>/inode_<d>/inode_<c>_<name>       a subdirectory, whose own files go to
//                                               <report>/inode_<c>/
//
// <report> is the search's recup_dir followed by "." and dir_num. Every name read from the
// disk becomes one path component there: no name can lead outside the report directory.
#pragma once

#include <cstdint>

#include "carve/quarnelo.h"

// The pass: PSTATUS_OK, also when no cluster size could be found ("Can't find FAT cluster
// size\n" shown) or the volume would begin before the partition; PSTATUS_EACCES for a
// disk whose sector size is 0. Leaves params->blocksize at the cluster size found (0
// when none).
pstatus_t fat_unformat(struct qu_param *params, const struct qu_options *options,
                       alloc_data_t *list_search_space);

// Reads the search space cluster by cluster (params->blocksize bytes, cluster 2 at the
// disk byte data_start) and copies what the directory clusters list. Returns PSTATUS_OK.
pstatus_t fat_unformat_aux(struct qu_param *params, const struct qu_options *options,
                           const uint64_t data_start, alloc_data_t *list_search_space);
