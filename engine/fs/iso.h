// iso.h - ISO 9660 recogniser.
#pragma once

#include "core/common.h"

// The primary volume descriptor at 32768: type 1 at 0, "CD001" at 1, volume_id at 40,
// volume_space_size at 80 and logical_block_size at 128, each stored in both byte orders.
struct iso_primary_descriptor;

#define ISO_PVD_OFFSET 32768

void set_ISO_info(const struct iso_primary_descriptor *iso, partition_t *partition);
int check_ISO(disk_t *disk, partition_t *partition);
int recover_ISO(const struct iso_primary_descriptor *iso, partition_t *partition);
