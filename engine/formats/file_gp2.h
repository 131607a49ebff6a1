// file_gp2.h - Gobe Productive documents, ended after their END! mark.
#pragma once

#include "carve/filegen.h"

void register_header_check_gp2(file_stat_t *file_stat);
int header_check_gp2(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
void file_check_gp2(file_recovery_t *file_recovery);
