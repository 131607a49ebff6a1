// file_gi.h - Roxio Creator images.
#pragma once

#include "carve/filegen.h"

void register_header_check_gi(file_stat_t *file_stat);
// The image is its 64-bit size at 12 plus the 20-byte header.
int header_check_gi(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
