// file_fat.h - whole FAT12/16/32 volumes, sized from their boot sector.
#pragma once

#include "carve/filegen.h"

void register_header_check_fat(file_stat_t *file_stat);
// A boot sector whose geometry holds together, with FATs large enough for its clusters; not
// the copy of the boot sector of the FAT volume in progress that it lies inside.
int header_check_fat(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
