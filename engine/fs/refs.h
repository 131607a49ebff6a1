// refs.h - ReFS recogniser.
#pragma once

#include "core/common.h"

// The ReFS boot sector: "ReFS" at 3, "FSRS" at 16.
struct ReFS_boot_sector;

int check_ReFS(disk_t *disk, partition_t *partition);
int recover_ReFS(disk_t *disk, const struct ReFS_boot_sector *refs_header, partition_t *partition);
