// file_x4a.h - Yamaha synthesizer files (YSFC): all data, songs, patterns, arpeggios.
#pragma once

#include "carve/filegen.h"

void register_header_check_ysfc100(file_stat_t *file_stat);
int header_check_ysfc100(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// The size from the catalog: its largest entry plus the value at 4.
void file_check_x4a(file_recovery_t *file_recovery);
