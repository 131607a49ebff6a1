// file_rw2.h - Panasonic and Leica raw pictures: a little-endian TIFF with version 0x55.
#pragma once

#include "carve/filegen.h"

void register_header_check_rw2(file_stat_t *file_stat);
int header_check_rw2(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
