// file_ecryptfs.h - files encrypted by eCryptfs.
#pragma once

#include "carve/filegen.h"

void register_header_check_ecryptfs(file_stat_t *file_stat);
int header_check_ecryptfs(const unsigned char *buffer, const unsigned int buffer_size,
                          const unsigned int safe_header_only, const file_recovery_t *file_recovery,
                          file_recovery_t *file_recovery_new);
// Rejects a file shorter than its plaintext size; cuts one longer than that size + 1 MiB.
void file_check_ecryptfs(file_recovery_t *file_recovery);
