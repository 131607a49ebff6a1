// file_hds.h - Parallels disk images.
#pragma once

#include "carve/filegen.h"

void register_header_check_hds(file_stat_t *file_stat);
// A header whose geometry (heads, cylinders, tracks, sectors) has no zero.
int header_check_hds(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
