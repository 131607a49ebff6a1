// adv.h - the "advanced" menu of the command-text interface.
#pragma once

#include "core/common.h"

// Logs the disk's partitions, then walks the command text: a number selects the partition
// of that order (the walk ends when there is none); "type", "addpart", "boot", "copy",
// "list", "undelete" and "superblock" are skipped; anything else ends the walk.
int interface_adv(disk_t *disk, const int verbose, const int dump_ind, const int expert, char **current_cmd);
