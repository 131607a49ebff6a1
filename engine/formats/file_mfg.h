// file_mfg.h - Pro/ENGINEER manufacturing files.
#pragma once

#include "carve/filegen.h"

void register_header_check_mfg(file_stat_t *file_stat);
int header_check_mfg(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// The file ends one byte (the line end) after its last "#END_OF_UGC".
void file_check_mfg(file_recovery_t *file_recovery);
