// log_part.h - the partition line printed in the log and the screen buffer and handed to
// the service as a partition's description.
#pragma once

#include "core/common.h"

#define AFF_PART_ORDER 1  // flag: the entry number in front
#define AFF_PART_STATUS 2 // flag: the status letter

// The partition line: order, status letter, type (22 characters), position (CHS or LBA
// by disk->unit), size in sectors, " [partname]" and " [fsname]"; at most 199
// characters.  The text lives in a buffer shared by every call: copy it before the next.
const char *aff_part_aux(const unsigned int flags, const disk_t *disk,
                         const partition_t *partition);
// The partition line and a line feed into the screen buffer.
void aff_part_buffer(const unsigned int flags, const disk_t *disk, const partition_t *partition);
// The partition line (flags 3), "\n     info, size" when info is set, and "\n".
void log_partition(const disk_t *disk, const partition_t *partition);
void log_all_partitions(const disk_t *disk, const list_part_t *list_part);
