// file_exs.h - Apple Logic sampler instruments.
#pragma once

#include "carve/filegen.h"

void register_header_check_exs(file_stat_t *file_stat);
int header_check_exs(const unsigned char *buffer, const unsigned int buffer_size,
                    const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                    file_recovery_t *file_recovery_new);
// Names the file after the instrument name stored in it.
void file_rename_exs(file_recovery_t *file_recovery);
