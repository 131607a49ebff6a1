// file_pzh.h - Presto documents.
#pragma once

#include "carve/filegen.h"

void register_header_check_pzh(file_stat_t *file_stat);
int header_check_pzh(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
// Names the found file after the text stored behind its header (offset 2510).
void file_rename_pzh(file_recovery_t *file_recovery);
