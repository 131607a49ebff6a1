// savehdr.h - the partition header file "header.log" and the partition-table backup file
// "backup.log", both in the working directory.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/common.h"
#include "core/mv_list.h"

// One saved table read back from "backup.log".
typedef struct {
    struct mv_list_head list;
    time_t my_time;
    char description[128];
    list_part_t *list_part;
} backup_disk_t;

// Appends a 512-byte text block describing partition and then its first 131072 bytes to
// "header.log"; 0, or -1 when the file cannot be opened, a write fails or the partition's
// bytes cannot be read (the text block is written then all the same).
int save_header(disk_t *disk, const partition_t *partition, const int verbose);
// Appends the table in list_part to "backup.log"; 0, or -1 when the file cannot be opened
// or written.
int partition_save(disk_t *disk, const list_part_t *list_part, const int verbose);
// Reads every saved table of "backup.log" into a list of backup_disk_t (empty when the
// file is missing); partitions get the disk's handler.  Free it with free_backup_list.
struct mv_list_head *partition_load(const disk_t *disk, const int verbose);
void free_backup_list(struct mv_list_head *list_backup);
