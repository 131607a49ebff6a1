// file_qbb.h - bookkeeping company files and their backups.
#pragma once

#include "carve/filegen.h"

void register_header_check_qbb(file_stat_t *file_stat);
int header_check_qbb(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_qbw(const unsigned char *buffer, const unsigned int buffer_size,
                     const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                     file_recovery_t *file_recovery_new);
int header_check_qbw2(const unsigned char *buffer, const unsigned int buffer_size,
                      const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                      file_recovery_t *file_recovery_new);
// Names a backup after the company title of its first type-2 record.
void file_rename_qbb(file_recovery_t *file_recovery);
