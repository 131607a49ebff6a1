// file_tph.h - Pro/ENGINEER tool paths, ended by their closing line.
#pragma once

#include "carve/filegen.h"

void register_header_check_tph(file_stat_t *file_stat);
int header_check_tph(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
void file_check_tph(file_recovery_t *file_recovery);
