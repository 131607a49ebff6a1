// file_pf.h - Windows prefetch files.
#pragma once

#include "carve/filegen.h"

void register_header_check_pf(file_stat_t *file_stat);
int header_check_pf(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// Names the file after the program stored in its header, extension "pf".
void file_rename_pf(file_recovery_t *file_recovery);
