// file_z2d.h - ZeroCad drawings.
#pragma once

#include "carve/filegen.h"

// Registration hooks the check to a two-byte signature at offset 40; the check then tests further
// words.
void register_header_check_z2d(file_stat_t *file_stat);
int header_check_z2d(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);

