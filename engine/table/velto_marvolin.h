// velto_marvolin.h - choosing the partition-table handler of a disk before its partitions
// are listed.
#pragma once

#include "core/common.h"

// Sets disk->arch: the whole-disk handler when the disk holds one recognised file system
// without a table; else the MBR or the GPT handler, whichever finds more recognised
// partitions (a tie chooses the MBR); the GPT handler when neither finds any.
void velto_detect_disk_arch(disk_t *disk);
