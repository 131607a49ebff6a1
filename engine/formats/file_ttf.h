// file_ttf.h - TrueType fonts: the offset table's binary-search fields checked, the size taken
// from the farthest table of the directory.
#pragma once

#include "carve/filegen.h"

void register_header_check_ttf(file_stat_t *file_stat);
int header_check_ttf(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
