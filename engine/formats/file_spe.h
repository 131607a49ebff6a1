// file_spe.h - WinSpec bitmap images, sized from their dimensions, frame count and value type.
#pragma once

#include "carve/filegen.h"

void register_header_check_spe(file_stat_t *file_stat);
int header_check_spe(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
