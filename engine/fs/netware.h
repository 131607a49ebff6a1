// netware.h - NetWare partition recogniser.
#pragma once

#include "core/common.h"

// Sector 0: "Nw_PaRtItIoN" at 1, nbr_sectors (signed) at 20.
struct disk_netware;

int check_netware(disk_t *disk, partition_t *partition);
int recover_netware(disk_t *disk, const struct disk_netware *netware_block, partition_t *partition);
